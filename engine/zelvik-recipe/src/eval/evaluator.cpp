/*
 * Runs a recipe as a sequence of steps over one Scope. The engine picks the pipeline, checks its
 * steps, binds "params", "cfg" and possibly "defaults", then runs the steps in order and builds
 * the output from what they left in the scope. Each step reads its input from the scope and its
 * result is stored back under a name, which is how one step feeds the next. ForEach calls the same
 * step loop again on a copy of the scope for each item. Internal failures are thrown, and the
 * public functions at the end turn them into Results.
 */
#include <span>
#include <string>
#include <utility>

#include "eval/internal.hpp"
#include "zelvik/host_ops/extraction.hpp"
#include "zelvik/host_ops/json_path.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::recipe {
namespace eval {
namespace {

using Value = Scope::Value;

Value make_value(Json value) { return std::make_shared<const Json>(std::move(value)); }

// Unwraps a host operation's result, turning its error into a thrown HostOp failure so the step
// bodies can use the value directly.
template <class T>
T host_op(host_ops::Result<T> result) {
  if (!result) fail(RecipeError::HostOp{result.error()});
  return std::move(result).value();
}

// Decodes in one pass, so decoded text is not decoded again: "a%2Fb+c" gives "a/b c" and "%2541"
// gives "%41". A "%" without two hex digits after it is copied as it stands, so malformed input
// does not fail.
std::string url_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

Bytes bytes_of_text(std::string_view text) { return Bytes(text.begin(), text.end()); }

class StepRunner {
 public:
  StepRunner(Scope& scope, const ExecState& state) : scope_(scope), state_(state) {}

  Value operator()(const RecipeStep::Fetch& s) {
    return make_value(fetch(s.url, s.method, s.headers, s.body, scope_, state_));
  }

  Value operator()(const RecipeStep::JsonPath& s) {
    const Value in = input_value(scope_, s.input, "response", "JsonPath");
    // A string is taken as the text of a document, not as a JSON string value. value_to_bytes
    // would give the same bytes, but through an extra buffer the size of a whole response.
    if (in->is_string()) {
      return make_value(host_op(host_ops::json_path(host_ops::bytes_of(in->get_ref<const std::string&>()), s.path)));
    }
    const Bytes bytes = value_to_bytes(*in);
    return make_value(host_op(host_ops::json_path(bytes, s.path)));
  }

  Value operator()(const RecipeStep::Regex& s) {
    const Value in = input_value(scope_, s.input, "response", "Regex");
    const TextOf text(*in);
    // Without an explicit group the first capture group is returned, not the whole match, which is
    // group 0.
    return make_value(host_op(host_ops::regex_capture(text.view(), s.pattern, s.group.value_or(1))));
  }

  Value operator()(const RecipeStep::HtmlSelect& s) {
    const Value in = input_value(scope_, s.input, "response", "HtmlSelect");
    const TextOf text(*in);
    std::optional<std::string_view> attr;
    // An empty attribute name counts as none given, so attr stays unset.
    if (s.attr && !s.attr->empty()) attr = *s.attr;
    auto found = host_op(host_ops::html_select(text.view(), s.selector, attr));
    Json items = Json::array();
    for (std::string& item : found) items.push_back(std::move(item));
    return make_value(std::move(items));
  }

  Value operator()(const RecipeStep::Base64Decode& s) {
    const Value in = input_value(scope_, s.input, "response", "Base64Decode");
    const TextOf text(*in);
    auto decoded = base64_decode_flexible(support::trim(text.view()));
    if (auto* error = std::get_if<std::string>(&decoded)) {
      fail(RecipeError::InvalidStepInput{"Base64Decode", std::move(*error)});
    }
    // Decoded data may be binary. bytes_to_value keeps it as an array of byte numbers when it is
    // not UTF-8, so a following Xor step gets the exact bytes back through value_to_bytes.
    return make_value(bytes_to_value(std::get<Bytes>(std::move(decoded))));
  }

  Value operator()(const RecipeStep::UrlDecode& s) {
    const Value in = input_value(scope_, s.input, "response", "UrlDecode");
    const TextOf text(*in);
    return make_value(bytes_to_value(bytes_of_text(url_decode(text.view()))));
  }

  // The input is taken as bytes and changed in place, while the key is rendered as a template
  // first. With key_base64 the rendered text is trimmed and decoded to give the key bytes;
  // otherwise its characters are the key. The validation before a run only sees the unrendered
  // key, so a template that renders to nothing gets as far as the host operation.
  Value operator()(const RecipeStep::Xor& s) {
    const Value in = input_value(scope_, s.input, "response", "Xor");
    Bytes data = value_to_bytes(*in);
    const std::string key_text = render(s.key, scope_);
    Bytes key;
    if (s.key_base64) {
      auto decoded = base64_decode_flexible(support::trim(key_text));
      if (auto* error = std::get_if<std::string>(&decoded)) {
        fail(RecipeError::InvalidStepInput{"Xor", "key base64: " + *error});
      }
      key = std::get<Bytes>(std::move(decoded));
    } else {
      key = bytes_of_text(key_text);
    }
    if (auto r = host_ops::xor_repeating(data, key); !r) fail(RecipeError::HostOp{r.error()});
    return make_value(bytes_to_value(std::move(data)));
  }

  Value operator()(const RecipeStep::Template& s) { return make_value(render(s.template_, scope_)); }

  Value operator()(const RecipeStep::ForEach& s) {
    const Value in = input_value(scope_, s.input, "items", "ForEach");
    Value list = in;
    // A string input is parsed as JSON, so an array that arrived as text, such as a fetched body
    // or the result of an input template, can be looped over too.
    if (in->is_string()) {
      std::string error;
      auto parsed = support::parse_json(support::trim(in->get_ref<const std::string&>()), &error);
      if (!parsed) {
        fail(RecipeError::InvalidStepInput{
            "ForEach", "ForEach input is a string, not a JSON array: " + error});
      }
      list = make_value(std::move(*parsed));
    }
    if (!list->is_array()) {
      fail(RecipeError::InvalidStepInput{"ForEach", "ForEach input is not an array"});
    }
    // The cap is checked before the first item runs, so an oversized list causes no requests from
    // the nested steps.
    if (list->size() > FOREACH_CAP) fail(RecipeError::ForEachOverCap{list->size(), FOREACH_CAP});

    Json results = Json::array();
    std::size_t index = 0;
    for (const Json& item : *list) {
      // The child shares every value with the outer scope, the item with the list.
      Scope child = scope_;
      // The pointer addresses the item but shares ownership of the whole list, so no item is
      // copied and the list lives as long as any scope refers to it. With `as` set to "ep", the
      // second item is bound as "ep", and both "index" and "epIndex" hold 1.
      child.insert(s.as, Value(list, &item));
      const Value position = make_value(Json(static_cast<std::uint64_t>(index)));
      child.insert("index", position);
      child.insert(s.as + "Index", position);
      // Nested steps write to the child, so their results are visible neither to the next item nor
      // to the outer scope. Only the collected results leave the loop.
      const Value last = run_steps(s.steps, child, state_);
      if (s.template_) {
        results.push_back(render(*s.template_, child));
      } else {
        // The last step's value is the item's result. With no nested steps there is no such value,
        // and the item itself is passed through.
        results.push_back(last ? *last : item);
      }
      ++index;
    }
    return make_value(std::move(results));
  }

 private:
  Scope& scope_;
  const ExecState& state_;
};

// Where each kind stores its value when the step names no "into".
std::string_view default_into(const RecipeStep& step) {
  // Indexed by the position of the alternative in step.kind, so the entries must stay in the
  // variant's order. Some defaults chain: HtmlSelect stores "items", which is what ForEach reads
  // by default.
  static constexpr std::string_view kInto[] = {"response", "json",    "match",  "items", "decoded",
                                               "decoded",  "decoded", "result", "items"};
  return kInto[step.kind.index()];
}

const std::optional<std::string>& into_of(const RecipeStep& step) {
  return std::visit([](const auto& s) -> const std::optional<std::string>& { return s.into; },
                    step.kind);
}

// The parts of a spec chosen for one run. These are pointers into the RecipeSpec, which must
// outlive the Pipeline.
struct Pipeline {
  const std::vector<RecipeStep>* steps;
  const std::optional<std::string>* base_url;
  const std::optional<HeaderMap>* headers;
  const OutputTemplate* output;
};

// Starts from the spec's own parts and lets params.mode override them. Without a "mode" member, or
// when params is not an object, the spec is used unchanged. A null mode is not treated as absent:
// it fails as a non-string.
Pipeline select_pipeline(const RecipeSpec& spec, const Json& params) {
  Pipeline p{&spec.steps, &spec.defaults.base_url, &spec.defaults.headers, &spec.output};
  if (!params.is_object()) return p;
  const auto it = params.find("mode");
  if (it == params.end()) return p;
  if (!it->is_string()) fail_invalid("params.mode must be a string");
  const std::string& name = it->get_ref<const std::string&>();
  if (support::is_blank(name)) fail_invalid("empty mode");
  const auto mode = spec.modes.find(name);
  if (mode == spec.modes.end()) {
    std::string available;
    for (const auto& [n, m] : spec.modes) available += (available.empty() ? "" : ", ") + n;
    fail_invalid("unknown mode " + support::quoted(name) + " (available: " +
                 (available.empty() ? "none" : available) + ")");
  }
  const RecipeMode& m = mode->second;
  // A mode's steps replace the spec's outright, even when the mode has none, whereas the base URL,
  // headers and output each fall back to the spec's.
  p.steps = &m.steps;
  if (m.defaults.base_url) p.base_url = &m.defaults.base_url;
  // The whole header map is swapped, not merged by name, so a mode with an empty map drops all the
  // spec's default headers.
  if (m.defaults.headers) p.headers = &m.defaults.headers;
  if (!m.output.is_empty()) p.output = &m.output;
  return p;
}

// Checks what can be known without a scope, before any step has run. It looks at raw template
// text, so a URL of "{{x}}" passes here even if it later renders empty. ForEach bodies are checked
// recursively.
void validate(const std::vector<RecipeStep>& steps) {
  for (const RecipeStep& step : steps) {
    std::visit(
        [](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, RecipeStep::Fetch>) {
            if (support::is_blank(s.url)) fail_invalid("Fetch with empty url");
          } else if constexpr (std::is_same_v<S, RecipeStep::Regex>) {
            if (s.pattern.empty()) fail_invalid("Regex with empty pattern");
          } else if constexpr (std::is_same_v<S, RecipeStep::HtmlSelect>) {
            if (support::is_blank(s.selector)) fail_invalid("HtmlSelect with empty selector");
          } else if constexpr (std::is_same_v<S, RecipeStep::Xor>) {
            if (s.key.empty()) fail_invalid("Xor with empty key");
          } else if constexpr (std::is_same_v<S, RecipeStep::ForEach>) {
            if (support::is_blank(s.as)) fail_invalid("ForEach with empty `as`");
            validate(s.steps);
          }
        },
        step.kind);
  }
}

// Picks the first form present: a template gives a string, a value path gives the JSON value with
// its type kept, and otherwise an object is built from url, headers and proxy. When a template is
// set, the other fields are not even rendered.
Json output(const OutputTemplate& out, const Scope& scope) {
  if (out.template_) return render(*out.template_, scope);
  if (out.value) {
    if (auto value = find_path(scope, *out.value)) return *value;
    fail(RecipeError::MissingVariable{*out.value});
  }
  Json result = Json::object();
  if (out.url) result["url"] = render(*out.url, scope);
  if (out.headers) {
    Json headers = Json::object();
    for (const auto& [name, value] : *out.headers) headers[render(name, scope)] = render(value, scope);
    result["headers"] = std::move(headers);
  }
  if (out.proxy) {
    auto proxy = render_value_templates(*out.proxy, scope);
    if (!proxy) fail(std::move(proxy).error());
    result["proxy"] = std::move(*proxy);
  }
  // The object form needs at least one member. A present but empty header map is enough, since it
  // still adds "headers".
  if (result.empty()) fail_invalid("output has no template, value, url, headers, or proxy");
  return result;
}

}  // namespace

// Returns the last step's value, or a null pointer when there are no steps. If a step throws, the
// scope keeps what the earlier steps stored.
Value run_steps(const std::vector<RecipeStep>& steps, Scope& scope, const ExecState& state) {
  Value last;
  for (const RecipeStep& step : steps) {
    last = std::visit(StepRunner(scope, state), step.kind);
    const auto& into = into_of(step);
    // An existing variable of that name is replaced, so after two Fetch steps without "into",
    // "response" is the second body. The scope and the returned value share one object.
    scope.insert(into ? *into : std::string(default_into(step)), last);
  }
  return last;
}

}  // namespace eval

using eval::fail;
using eval::fail_invalid;

RecipeEngine::RecipeEngine(std::shared_ptr<const http::ZelvikHttpClient> client,
                           std::shared_ptr<const FetchTransport> transport)
    : client_(std::move(client)), transport_(std::move(transport)) {}

// The order matters: "params" and "cfg" must be bound before the defaults are rendered, because
// those templates may read them. Only the chosen pipeline is validated; other modes may hold
// invalid steps without failing this run.
Result<Json> RecipeEngine::execute(const RecipeSpec& spec, const Json& params, const Json& cfg,
                                   const http::RequestBudget& budget) const {
  return eval::catch_failure([&]() -> Json {
    if (spec.schema_version != 1) fail(RecipeError::UnsupportedSchemaVersion{spec.schema_version});
    if (support::is_blank(spec.id)) fail_invalid("empty id");
    const eval::Pipeline p = eval::select_pipeline(spec, params);
    eval::validate(*p.steps);

    Scope scope;
    scope.insert("params", params);
    scope.insert("cfg", cfg);
    std::optional<std::string> base_url;
    if (*p.base_url) base_url = eval::render(**p.base_url, scope);
    if (base_url || *p.headers) {
      Json defaults = Json::object();
      if (base_url) defaults["baseUrl"] = *base_url;
      if (*p.headers) {
        Json headers = Json::object();
        // Nothing but "params" and "cfg" is bound yet, so a default header that refers to a step's
        // result fails here with MissingVariable.
        for (const auto& [name, value] : **p.headers) headers[name] = eval::render(value, scope);
        defaults["headers"] = std::move(headers);
      }
      scope.insert("defaults", std::move(defaults));
    }

    // The base URL is passed on already rendered, but the headers as their original templates,
    // which each fetch renders again against its current scope.
    const ExecState state{*p.headers, std::move(base_url), client_, budget, transport_};
    eval::run_steps(*p.steps, scope, state);
    return eval::output(*p.output, scope);
  });
}

// A spec without a pattern accepts every URL. Otherwise group 0 is requested, so the pattern needs
// no capture group, and any failure of the match counts as false.
bool RecipeEngine::can_resolve(const RecipeSpec& spec, std::string_view url) const {
  if (!spec.can_resolve_pattern) return true;
  return host_ops::regex_capture(url, *spec.can_resolve_pattern, 0).ok();
}

// The lambda returns true only because catch_failure needs a value to wrap; the caller sees just
// the error, or nothing when the steps pass.
std::optional<RecipeError> validate_steps(const std::vector<RecipeStep>& steps) {
  auto r = eval::catch_failure([&] {
    eval::validate(steps);
    return true;
  });
  if (r) return std::nullopt;
  return std::move(r).error();
}

// Works directly on the caller's scope, so step results remain there afterwards, including those
// stored before a failure.
Result<Scope::Value> execute_steps(const std::vector<RecipeStep>& steps, Scope& scope,
                                   const ExecState& state) {
  return eval::catch_failure([&] { return eval::run_steps(steps, scope, state); });
}

Result<Json> execute_output(const OutputTemplate& output, const Scope& scope) {
  return eval::catch_failure([&] { return eval::output(output, scope); });
}

}  // namespace zelvik::recipe
