// Drives the embedded YouTube player through its IFrame API and offers the trailer page the few
// operations it uses as `zelvikTrailer`. The page's own address carries the embed address (the
// video key already percent-encoded in it) and the API script's address as query values; neither
// is ever written into the document as markup or script.
(function () {
    "use strict";

    function webAddress(text) {
        try {
            const url = new URL(text || "");
            return url.protocol === "https:" || url.protocol === "http:" ? url : null;
        } catch (e) {
            return null;
        }
    }

    const params = new URLSearchParams(window.location.search);
    const embed = webAddress(params.get("embed"));
    const api = webAddress(params.get("api"));
    let player = null;
    let ready = false;
    // The player reports its time late after a seek: until it caught up (or a second passed)
    // the seek's target is the current time, so that steps in a row add up.
    let seekTarget = null;
    let seekAt = 0;

    function call(name, args) {
        if (!ready || !player || typeof player[name] !== "function") return undefined;
        try {
            return player[name].apply(player, args || []);
        } catch (e) {
            return undefined;
        }
    }

    window.zelvikTrailer = {
        isReady: () => ready,
        currentTime: () => {
            if (seekTarget !== null && performance.now() - seekAt < 1000) return seekTarget;
            seekTarget = null;
            return Number(call("getCurrentTime")) || 0;
        },
        seekTo: seconds => {
            const target = Math.max(0, Number(seconds) || 0);
            seekTarget = target;
            seekAt = performance.now();
            call("seekTo", [target, true]);
        },
        play: () => { call("playVideo"); },
        pause: () => { call("pauseVideo"); },
        isPlaying: () => call("getPlayerState") === 1,
        close: () => {
            call("stopVideo");
            call("destroy");
            ready = false;
            player = null;
        }
    };

    if (!embed || !api) return;
    const frame = document.getElementById("player");
    frame.src = embed.href;
    window.onYouTubeIframeAPIReady = function () {
        player = new YT.Player(frame, {
            events: {
                onReady: () => {
                    ready = true;
                    call("playVideo");
                }
            }
        });
    };
    const script = document.createElement("script");
    script.src = api.href;
    document.head.appendChild(script);
})();
