// Search with a remote only: the query typed on the program's on-screen keyboard with arrows and
// OK, the title found and opened.
#include "journey.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zelvik::e2e {
namespace {

// The keyboard's panel over the window's bottom, a key framed by its yellow highlight.
bool showsKeyboard(const Picture& p) { return p.shareUnlike(0xFFFF00, 150, 400, 980, 320, 60) < 0.999; }

class KeyboardJourney : public Journey {};

// The English layout's rows start "q … p" and "a … l"; the highlight starts on "q" and the first
// letter comes out capital, as at the start of any text. Down past the keyboard's bottom row
// leaves it for the search bar; the results were searched as the text changed.
TEST_F(KeyboardJourney, QueryTypedWithArrowsAndOkFindsTheTitle) {
    ProgramSession app(copy);
    ASSERT_TRUE(reachHome(app));
    app.press("Up");
    app.press("Return");
    std::this_thread::sleep_for(800ms);
    app.press("Return");
    ASSERT_TRUE(waitToSee(app, "03-keyboard", showsKeyboard));

    app.press("Down");
    app.press("Right", 5);  // "h"
    app.press("Return");
    app.press("Left", 5);  // "a"
    app.press("Return");
    EXPECT_TRUE(waitUntil([&] { return tmdbRequests("/search/multi", "query=Ha") >= 1; }));
    look(app, "04-typed");

    bool closed = false;
    for (int row = 0; row < 6 && !closed; ++row) {
        app.press("Down");
        closed = waitToSee(app, "05-left-keyboard", [](const Picture& p) { return !showsKeyboard(p); }, 3s);
    }
    ASSERT_TRUE(closed);
    app.press("Down", 3);  // past the scope and suggestion chips to the first result
    app.press("Return");
    EXPECT_TRUE(waitUntil([&] { return tmdbRequests("/movie/1002") >= 1; }));
    // Its page drawn: the backdrop over the page's upper part.
    EXPECT_TRUE(waitToSee(app, "06-title", [](const Picture& p) { return p.shareUnlike(kBackground, 0, 0, 1280, 360) > 0.5; }));
    EXPECT_TRUE(app.running());
}

}  // namespace
}  // namespace zelvik::e2e
