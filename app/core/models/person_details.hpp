// A person with the titles they are credited on.
#pragma once

#include "core/models/media_item.hpp"

#include <boost/json/fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zelvik::app {

struct PersonDetails {
    std::string name;
    std::string biography;
    std::optional<std::string> birthday;
    std::optional<std::string> placeOfBirth;
    std::optional<std::string> knownForDepartment;
    std::optional<std::string> profilePath;
    std::vector<MediaItem> credits;

    // Credits from "combined_credits": cast then crew, most popular first, each id once, only
    // titles with artwork; an entry that does not read is left out.
    static PersonDetails fromJson(const boost::json::object& json);
    std::string profileUrl() const;
    bool operator==(const PersonDetails&) const = default;
};

}  // namespace zelvik::app
