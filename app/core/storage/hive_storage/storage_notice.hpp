// What the user is told once when saved data had to be reset at start-up, or cannot be saved
// during this run.
#pragma once

#include <QString>

#include <string>
#include <vector>

namespace zelvik::app {

// One line naming the reset boxes in the language of `locale`, and that a copy was kept; empty
// when no box was reset.
QString storageResetNotice(const std::vector<std::string>& resetBoxes, const QString& locale);

// One line naming the boxes that run on memory alone, in the language of `locale`: that they
// could not be saved (for lack of space when `noSpace`) and that this run's changes will be
// lost; empty when there are none.
QString storageUnsavedNotice(const std::vector<std::string>& unsavedBoxes, bool noSpace, const QString& locale);

}  // namespace zelvik::app
