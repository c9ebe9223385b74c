// The names streams and servers are shown under: a fixed table of identities, and the alias
// functions for subtitle/stream server names, sports providers and sports quality texts.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zelvik::app {

struct SourceIdentity {
    std::string_view id;     // stable, lower case; stored and compared
    std::string_view label;  // shown

    bool operator==(const SourceIdentity&) const = default;
};

inline constexpr std::array<SourceIdentity, 34> knownSourceIdentities{{
    {"athena", "Athena"},   {"zeus", "Zeus"},       {"hermes", "Hermes"},     {"poseidon", "Poseidon"},
    {"artemis", "Artemis"}, {"demeter", "Demeter"}, {"hestia", "Hestia"},     {"dionysus", "Dionysus"},
    {"montu", "Montu"},     {"thoth", "Thoth"},     {"ptah", "Ptah"},         {"horus", "Horus"},
    {"olympian", "Olympian"}, {"anubis", "Anubis"}, {"osiris", "Osiris"},     {"ra", "Ra"},
    {"sobek", "Sobek"},     {"khonsu", "Khonsu"},   {"sekhmet", "Sekhmet"},   {"bastet", "Bastet"},
    {"isis", "Isis"},       {"geb", "Geb"},         {"shu", "Shu"},           {"anhur", "Anhur"},
    {"khepri", "Khepri"},   {"hathor", "Hathor"},   {"neith", "Neith"},       {"amun", "Amun"},
    {"nephthys", "Nephthys"}, {"qebui", "Qebui"},   {"serqet", "Serqet"},     {"maat", "Maat"},
    {"atum", "Atum"},       {"nut", "Nut"},
}};

// The fallback of both alias functions.
inline constexpr SourceIdentity kOlympianIdentity{"olympian", "Olympian"};

// The first identity with exactly this id.
std::optional<SourceIdentity> findSourceIdentity(std::string_view id);

// "Server 1" to "Server 3" unchanged; the known server names (letter case significant) by their
// identity's label; anything else "Olympian".
std::string corvaneServerAlias(std::string_view serverName);

// The label of the first provider row one of whose words the lower-cased text (a provider name
// or a host name) contains; "Olympian" when none does. The rows' words, in order:
//   Montu streamfield · Thoth goal-line, goalline · Ptah pitchside, pitch side · Horus arenacast ·
//   Anubis match-day, matchday · Osiris sportsdeck · Ra liveplay ·
//   Sobek kickoff.tv, kickofftv, kickoff tv · Khonsu fullcourt · Sekhmet overtime ·
//   Bastet touchline · Isis scoreboard · Geb fieldview · Shu sidelines · Anhur breakaway ·
//   Khepri homerun · Hathor powerplay · Neith racecast · Amun ringside · Nephthys tipoff ·
//   Qebui net-cast, netcast · Serqet goalpost.io, goalpostio, goalpost io · Maat hattrick ·
//   Atum finalwhistle · Nut extra-time, extratime
std::string sportsProviderAlias(std::string_view provider);

// The trimmed text as written when it is 4k, 2160p, fhd, 1080p, 720p, hd, 540p or sd in any
// letter case; otherwise "HD".
std::string sportsQualityLabel(std::string_view quality);

}  // namespace zelvik::app
