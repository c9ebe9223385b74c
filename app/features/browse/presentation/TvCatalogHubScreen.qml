import App

// The catalogue hub of the compact navigation: films, series, anime and Asian dramas, each a
// filtered browse page.
TvSegmentedHub {
    hubId: "catalog"
}
