import App

// The library hub of the compact navigation: My List, watch history and the AniList library.
TvSegmentedHub {
    hubId: "library"
}
