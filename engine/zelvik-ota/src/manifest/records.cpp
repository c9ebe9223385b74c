// Readers and writers of the manifest records and the canonical payload text.
#include <nlohmann/json.hpp>

#include "zelvik/ota/manifest.hpp"
#include "zelvik/support/json_reader.hpp"

namespace zelvik::ota {
namespace {

using support::JsonField;
using support::JsonReader;
using support::JsonRecordReader;
using support::json_string_literal;

// A row's position is the number that read_envelope_value switches on, so inserting or moving a
// row means renumbering its cases. The other field tables are tied to their readers in the same
// way.
constexpr JsonField kEnvelopeFields[] = {
    {"envelopeVersion", true}, {"keyId", true}, {"signature", true}, {"payloadB64", true}};

constexpr JsonField kManifestFields[] = {
    {"schemaVersion", true}, {"domain", true},   {"manifestRevision", true}, {"publishedAt", true},
    {"keyId", true},         {"decoders", false}, {"resolvers", false}};

constexpr JsonField kModuleFields[] = {{"version", true}, {"file", true}, {"sha256", true}};

// Rows 0 to 15 match the cases of read_resolver and also the order in which write_resolver_entry
// writes the members.
constexpr JsonField kResolverFields[] = {
    {"kind", true},        {"runtime", true},          {"version", true},
    {"minEngine"},         {"displayName"},            {"description"},
    {"platforms"},         {"mediaTypes"},             {"priority"},
    {"enabled"},           {"requiresCatalogMatch"},   {"catalogResolver"},
    {"requiredDecoder"},   {"file", true},             {"sha256", true},
    {"config"}};

// The record reader and the value reads share one JsonReader, so each case must consume its own
// field's value before next() is called again.
ModuleEntry read_module(JsonReader& r) {
  ModuleEntry e;
  JsonRecordReader rec(r, "ModuleEntry", kModuleFields);
  while (auto field = rec.next()) {
    switch (*field) {
      case 0: e.version = r.read_string(); break;
      case 1: e.file = r.read_string(); break;
      case 2: e.sha256 = r.read_string(); break;
    }
  }
  rec.finish();
  return e;
}

// A field that never arrives keeps the default from ResolverEntry: enabled stays true, priority 0
// and config an empty object.
ResolverEntry read_resolver(JsonReader& r) {
  ResolverEntry e;
  JsonRecordReader rec(r, "ResolverEntry", kResolverFields);
  while (auto field = rec.next()) {
    switch (*field) {
      case 0: e.kind = r.read_string(); break;
      case 1: e.runtime = r.read_string(); break;
      case 2: e.version = r.read_string(); break;
      case 3: e.min_engine = r.read_string(); break;
      case 4: e.display_name = r.read_string(); break;
      case 5: e.description = r.read_string(); break;
      case 6: e.platforms = r.read_string_array(); break;
      case 7: e.media_types = r.read_string_array(); break;
      case 8: e.priority = r.read_integer<std::int32_t>(); break;
      case 9: e.enabled = r.read_bool(); break;
      case 10: e.requires_catalog_match = r.read_bool(); break;
      // An absent value is held as nullopt, which write_optional turns back into null.
      case 11: e.catalog_resolver = r.read_optional_string(); break;
      case 12: e.required_decoder = r.read_optional_string(); break;
      case 13: e.file = r.read_string(); break;
      case 14: e.sha256 = r.read_string(); break;
      case 15: e.config = r.read_value(); break;
    }
  }
  rec.finish();
  return e;
}

// An object of entries keyed by id; a repeated id keeps its later entry.
template <class Entry, class ReadEntry>
std::map<std::string, Entry> read_entry_map(JsonReader& r, ReadEntry read_entry) {
  // The map sorts by id, so the order of the entries in the source text is lost. canonical_json
  // relies on the sorted order.
  std::map<std::string, Entry> entries;
  r.begin_object();
  std::string id;
  while (r.next_key(id)) entries.insert_or_assign(id, read_entry(r));
  r.end_object();
  return entries;
}

V3Manifest read_manifest_value(JsonReader& r) {
  V3Manifest m;
  JsonRecordReader rec(r, "V3Manifest", kManifestFields);
  while (auto field = rec.next()) {
    switch (*field) {
      case 0: m.schema_version = r.read_integer<std::uint32_t>(); break;
      case 1: m.domain = r.read_string(); break;
      case 2: m.manifest_revision = r.read_integer<std::uint64_t>(); break;
      case 3: m.published_at = r.read_string(); break;
      case 4: m.key_id = r.read_string(); break;
      case 5: m.decoders = read_entry_map<ModuleEntry>(r, read_module); break;
      case 6: m.resolvers = read_entry_map<ResolverEntry>(r, read_resolver); break;
    }
  }
  rec.finish();
  return m;
}

V3ManifestEnvelope read_envelope_value(JsonReader& r) {
  V3ManifestEnvelope env;
  JsonRecordReader rec(r, "V3ManifestEnvelope", kEnvelopeFields);
  while (auto field = rec.next()) {
    switch (*field) {
      case 0: env.envelope_version = r.read_integer<std::uint32_t>(); break;
      case 1: env.key_id = r.read_string(); break;
      case 2: env.signature = r.read_string(); break;
      case 3: env.payload_b64 = r.read_string(); break;
    }
  }
  rec.finish();
  return env;
}

// Runs one record reader over the whole buffer and turns the JSON reader's error into a
// RecordReadError holding just its text. All four public readers go through here, so they report
// failures in the same form.
template <class T, class F>
RecordRead<T> read_record(std::string_view bytes, F read) {
  auto result = support::read_json_text(bytes, read);
  if (auto* err = std::get_if<support::JsonReadError>(&result)) return RecordReadError{err->text()};
  return std::get<0>(std::move(result));
}

// Appends the separator, the quoted key and the colon: "file" becomes ,"file": unless first is
// set, which drops the comma. The key is not escaped, so pass only plain literal names; ids taken
// from data go through json_string_literal instead.
void write_key(std::string& out, std::string_view key, bool first = false) {
  if (!first) out.push_back(',');
  out.push_back('"');
  out.append(key);
  out += "\":";
}

// An empty list gives [], and two items a and b give ["a","b"].
void write_string_list(const std::vector<std::string>& items, std::string& out) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(',');
    out += json_string_literal(items[i]);
  }
  out.push_back(']');
}

// An unset value is written as null and its key is kept, so the member list is the same for every
// entry.
void write_optional(const std::optional<std::string>& value, std::string& out) {
  out += value ? json_string_literal(*value) : "null";
}

}  // namespace

RecordRead<V3ManifestEnvelope> read_envelope(std::string_view bytes) {
  return read_record<V3ManifestEnvelope>(bytes, read_envelope_value);
}
RecordRead<V3Manifest> read_manifest(std::string_view bytes) {
  return read_record<V3Manifest>(bytes, read_manifest_value);
}
RecordRead<ModuleEntry> read_module_entry(std::string_view bytes) {
  return read_record<ModuleEntry>(bytes, read_module);
}
RecordRead<ResolverEntry> read_resolver_entry(std::string_view bytes) {
  return read_record<ResolverEntry>(bytes, read_resolver);
}

// The member order is part of the signed text, because canonical_json embeds this output.
// Reordering the calls would change the bytes for the same manifest.
void write_module_entry(const ModuleEntry& e, std::string& out) {
  out.push_back('{');
  write_key(out, "version", true);
  out += json_string_literal(e.version);
  write_key(out, "file");
  out += json_string_literal(e.file);
  write_key(out, "sha256");
  out += json_string_literal(e.sha256);
  out.push_back('}');
}

// Defaults are written too. An entry read without "priority" comes out with "priority":0, so
// reading a payload and writing it again need not reproduce its original bytes. As with the module
// entry, the order of these calls is part of what gets signed.
void write_resolver_entry(const ResolverEntry& e, std::string& out) {
  out.push_back('{');
  write_key(out, "kind", true);
  out += json_string_literal(e.kind);
  write_key(out, "runtime");
  out += json_string_literal(e.runtime);
  write_key(out, "version");
  out += json_string_literal(e.version);
  write_key(out, "minEngine");
  out += json_string_literal(e.min_engine);
  write_key(out, "displayName");
  out += json_string_literal(e.display_name);
  write_key(out, "description");
  out += json_string_literal(e.description);
  write_key(out, "platforms");
  write_string_list(e.platforms, out);
  write_key(out, "mediaTypes");
  write_string_list(e.media_types, out);
  write_key(out, "priority");
  out += std::to_string(e.priority);
  write_key(out, "enabled");
  out += e.enabled ? "true" : "false";
  write_key(out, "requiresCatalogMatch");
  out += e.requires_catalog_match ? "true" : "false";
  write_key(out, "catalogResolver");
  write_optional(e.catalog_resolver, out);
  write_key(out, "requiredDecoder");
  write_optional(e.required_decoder, out);
  write_key(out, "file");
  out += json_string_literal(e.file);
  write_key(out, "sha256");
  out += json_string_literal(e.sha256);
  write_key(out, "config");
  support::write_json(e.config, out);
  out.push_back('}');
}

// Builds the text by hand in one pass, so that key order and spacing depend on this code alone.
// With no entries the text ends in "decoders":{},"resolvers":{}}. No path in this body returns an
// error.
OtaResult<std::string> V3Manifest::canonical_json() const {
  std::string out = "{";
  write_key(out, "schemaVersion", true);
  out += std::to_string(schema_version);
  write_key(out, "domain");
  out += json_string_literal(domain);
  write_key(out, "manifestRevision");
  out += std::to_string(manifest_revision);
  write_key(out, "publishedAt");
  out += json_string_literal(published_at);
  write_key(out, "keyId");
  out += json_string_literal(key_id);
  write_key(out, "decoders");
  out.push_back('{');
  bool first = true;
  // The map yields ids in ascending byte order, so equal manifests give equal text however they
  // were filled. The order is not numeric: "a-10" comes before "a-2".
  for (const auto& [id, entry] : decoders) {
    if (!first) out.push_back(',');
    first = false;
    out += json_string_literal(id);
    out.push_back(':');
    write_module_entry(entry, out);
  }
  out.push_back('}');
  write_key(out, "resolvers");
  out.push_back('{');
  // Reset for the second map; otherwise any decoder written above would make the resolvers object
  // start with a stray comma.
  first = true;
  for (const auto& [id, entry] : resolvers) {
    if (!first) out.push_back(',');
    first = false;
    out += json_string_literal(id);
    out.push_back(':');
    write_resolver_entry(entry, out);
  }
  // The first brace closes "resolvers", the second the manifest.
  out += "}}";
  return out;
}

// Here payloadB64 comes before signature, while kEnvelopeFields lists them the other way round.
// The table order belongs to the reader's case numbers, so do not align one with the other.
std::string write_envelope(const V3ManifestEnvelope& env) {
  std::string out = "{";
  write_key(out, "envelopeVersion", true);
  out += std::to_string(env.envelope_version);
  write_key(out, "keyId");
  out += json_string_literal(env.key_id);
  write_key(out, "payloadB64");
  out += json_string_literal(env.payload_b64);
  write_key(out, "signature");
  out += json_string_literal(env.signature);
  out.push_back('}');
  return out;
}

// The library's own == treats 1 and 1.0 as equal, so numbers nested anywhere in a config need this
// recursive walk. Integers are settled first, then values of different types are unequal, then
// arrays and objects are compared member by member.
bool json_equal_by_form(const support::Json& a, const support::Json& b) {
  using T = support::Json::value_t;
  // The library holds integers as two types, signed and unsigned, and the same number can arrive
  // as either: parsing 1 gives an unsigned value, while building it from a C++ int gives a signed
  // one.
  const auto integral = [](T t) { return t == T::number_integer || t == T::number_unsigned; };
  if (integral(a.type()) && integral(b.type())) {
    if (a.is_number_unsigned() == b.is_number_unsigned())
      return a.is_number_unsigned() ? a.get<std::uint64_t>() == b.get<std::uint64_t>()
                                    : a.get<std::int64_t>() == b.get<std::int64_t>();
    // A signed integer holds a negative value and an unsigned one never does.
    const auto& s = a.is_number_unsigned() ? b : a;
    // With one value of each type, s is the signed one and u the unsigned one, whichever side they
    // came from.
    const auto& u = a.is_number_unsigned() ? a : b;
    // The sign test must come before the cast. Signed 1 against unsigned 1 passes both tests, but
    // -1 would cast to 18446744073709551615 and wrongly equal that unsigned number.
    return s.get<std::int64_t>() >= 0 &&
           static_cast<std::uint64_t>(s.get<std::int64_t>()) == u.get<std::uint64_t>();
  }
  // Integer pairs have already returned, so 1 against 1.0 ends here as unequal.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case T::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!json_equal_by_form(a[i], b[i])) return false;
      return true;
    }
    case T::object: {
      const auto& ao = a.get_ref<const support::Json::object_t&>();
      const auto& bo = b.get_ref<const support::Json::object_t&>();
      if (ao.size() != bo.size()) return false;
      // Pairs the members by position and needs both key and value to match. The size check above
      // keeps ib from running past its end.
      for (auto ia = ao.begin(), ib = bo.begin(); ia != ao.end(); ++ia, ++ib)
        if (ia->first != ib->first || !json_equal_by_form(ia->second, ib->second)) return false;
      return true;
    }
    // Both sides have the same type here, so the library's == cannot mix integers with reals.
    default:
      return a == b;
  }
}

// Written out because config needs json_equal_by_form. A new field must be added here by hand, or
// entries differing only in it would compare equal; the defaulted V3Manifest comparison relies on
// this operator through its map.
bool ResolverEntry::operator==(const ResolverEntry& o) const {
  return kind == o.kind && runtime == o.runtime && version == o.version && min_engine == o.min_engine &&
         display_name == o.display_name && description == o.description && platforms == o.platforms &&
         media_types == o.media_types && priority == o.priority && enabled == o.enabled &&
         requires_catalog_match == o.requires_catalog_match && catalog_resolver == o.catalog_resolver &&
         required_decoder == o.required_decoder && file == o.file && sha256 == o.sha256 &&
         json_equal_by_form(config, o.config);
}

}  // namespace zelvik::ota
