import App

// The live hub of the compact navigation: sports events and IPTV channels.
TvSegmentedHub {
    hubId: "live"
}
