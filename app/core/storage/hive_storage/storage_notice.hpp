// What the user is told once when saved data had to be reset at start-up.
#pragma once

#include <QString>

#include <string>
#include <vector>

namespace zelvik::app {

// One line naming the reset boxes in the language of `locale`, and that a copy was kept; empty
// when no box was reset.
QString storageResetNotice(const std::vector<std::string>& resetBoxes, const QString& locale);

}  // namespace zelvik::app
