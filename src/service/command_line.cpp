/*
 * Turns the program's arguments into Options, or into a text and exit status when the run should
 * end at once. One static table describes each option by name, help and a function that finds its
 * field in a ParseState; parsing, help and completion all walk that table. ReadArguments matches
 * each argument to a table row and SetValue parses the text by the type of the field.
 * ParseCommandLine then decides which of help, version, error or options is the outcome, and
 * ParseCommandLineOrExit prints and exits for everything but options.
 */
#include "service/command_line.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "collectors/collector_table.h"
#include "collectors/device_filter.h"
#include "log/logger.h"
#include "service/man_page.h"
#include "util/duration.h"
#include "util/error.h"
#include "util/go_quote.h"

namespace quillmon::service {
namespace {

// The options plus the parser's own informational switches.
struct ParseState {
  // A fresh state holds the defaults: parsing overwrites them, and Placeholder reads them from a
  // state of its own to show them in the help.
  Options options;
  bool help = false;
  bool helpLong = false;
  bool helpMan = false;
  bool completionBash = false;
  bool completionScriptBash = false;
  bool completionScriptZsh = false;
  bool version = false;
};

// Where an option's value goes.
template <typename T>
using Field = std::function<T*(ParseState&)>;
using Target = std::variant<Field<bool>, Field<std::string>, Field<std::vector<std::string>>,
                            Field<std::chrono::nanoseconds>, Field<std::int64_t>>;

// One row of the option table. The type that `target` holds decides how a value is parsed, whether
// the option is a switch and whether it may repeat, so no separate kind has to be kept in step.
// The name and help are views, so their text must outlive the table.
struct Option {
  std::string_view name;
  char letter;  // 0 when the option has no one-letter form
  std::string_view help;
  // A function rather than a member pointer, because some fields are map entries looked up by a
  // captured name.
  Target target;
  // A hidden option is parsed like the others; it is only left out of the short help and the
  // completion words.
  bool hidden = false;
  // Checks a text value beyond its type; its failure is the value's error.
  Result<void> (*check)(std::string_view) = nullptr;
};

Result<void> CheckRegex(std::string_view pattern) {
  return collectors::CheckPattern(pattern);
}

// Only tests the text; the option keeps it as a string for the collector's settings. Zero passes.
// Placeholder also compares against this function's address to recognise a duration held as text,
// so a duration option with another check would be shown quoted.
Result<void> CheckDuration(std::string_view text) {
  auto duration = ParseDurationWithDays(text);
  if (!duration) return Fail(duration.error());
  if (duration->count() < 0) return Fail(Error("a negative duration " + GoQuote(text)));
  return Ok();
}

// The logger's own parser decides what is accepted. The names in the message are a separate list
// and have to follow it by hand.
Result<void> CheckLogLevel(std::string_view text) {
  if (log::ParseLevelName(text)) return Ok();
  return Fail(Error("unknown log level " + GoQuote(text) + ": use debug, info, warn or error"));
}

Result<void> CheckLogFormat(std::string_view text) {
  if (log::ParseLineFormat(text)) return Ok();
  return Fail(Error("unknown log format " + GoQuote(text) + ": use default, logfmt or json"));
}

// The options before the collectors' own, in the order of the help text.
const std::vector<Option> kLeadingOptions{{
    {"help", 'h', "Show context-sensitive help (also try --help-long and --help-man).",
     +[](ParseState& s) { return &s.help; }},
    {"help-long", 0, "Generate long help.", +[](ParseState& s) { return &s.helpLong; }, true},
    {"help-man", 0, "Generate a man page.", +[](ParseState& s) { return &s.helpMan; }, true},
    {"completion-bash", 0, "Output possible completions for the given args.",
     +[](ParseState& s) { return &s.completionBash; }, true},
    {"completion-script-bash", 0, "Generate completion script for bash.",
     +[](ParseState& s) { return &s.completionScriptBash; }, true},
    {"completion-script-zsh", 0, "Generate completion script for ZSH.",
     +[](ParseState& s) { return &s.completionScriptZsh; }, true},
    {"scrape_uri", 's', "Scrape URI", +[](ParseState& s) { return &s.options.scrapeUri; }},
    {"insecure", 0, "Ignore server certificate if using https, Default: false.",
     +[](ParseState& s) { return &s.options.insecure; }},
    {"config", 'c', "Configuration file", +[](ParseState& s) { return &s.options.config; }},
    {"collector.perf.cpus", 0, "List of CPUs from which perf metrics should be collected",
     +[](ParseState& s) { return &s.options.perf.cpus; }},
    {"collector.perf.tracepoint", 0, "perf tracepoint that should be collected",
     +[](ParseState& s) { return &s.options.perf.tracepoints; }},
    {"collector.perf.disable-hardware-profilers", 0, "disable perf hardware profilers",
     +[](ParseState& s) { return &s.options.perf.disableHardwareProfilers; }},
    {"collector.perf.hardware-profilers", 0, "perf hardware profilers that should be collected",
     +[](ParseState& s) { return &s.options.perf.hardwareProfilers; }},
    {"collector.perf.disable-software-profilers", 0, "disable perf software profilers",
     +[](ParseState& s) { return &s.options.perf.disableSoftwareProfilers; }},
    {"collector.perf.software-profilers", 0, "perf software profilers that should be collected",
     +[](ParseState& s) { return &s.options.perf.softwareProfilers; }},
    {"collector.perf.disable-cache-profilers", 0, "disable perf cache profilers",
     +[](ParseState& s) { return &s.options.perf.disableCacheProfilers; }},
    {"collector.perf.cache-profilers", 0, "perf cache profilers that should be collected",
     +[](ParseState& s) { return &s.options.perf.cacheProfilers; }},
    {"collector.perf.disabled", 0, "disable perf collector completely",
     +[](ParseState& s) { return &s.options.perf.disabled; }},
    {"rate_limit_interval", 0, "rate limit interval",
     +[](ParseState& s) { return &s.options.rateLimitInterval; }},
    {"rate_limit_size", 0, "rate limit size",
     +[](ParseState& s) { return &s.options.rateLimitSize; }},
    {"use_ratelimit", 0, "use rate limit", +[](ParseState& s) { return &s.options.useRatelimit; }},
    {"web.max-requests", 0,
     "Maximum number of scrapes in progress at once; more are answered 503. 0 disables the "
     "limit.",
     +[](ParseState& s) { return &s.options.webMaxRequests; }},
    {"web.max-connections", 0,
     "Maximum number of open connections; more are closed at once. 0 disables the limit.",
     +[](ParseState& s) { return &s.options.webMaxConnections; }},
    {"web.config.file", 0, "Path to configuration file that can enable TLS or authentication.",
     +[](ParseState& s) { return &s.options.webConfigFile; }},
    {"web.listen-address", 0,
     "Address on which to expose metrics and web interface, as host:port ([::1]:9124 for IPv6). "
     "Repeatable for several addresses; replaces the configuration file's address and port.",
     +[](ParseState& s) { return &s.options.webListenAddresses; }},
    {"web.systemd-socket", 0,
     "Serve on the listening sockets systemd passes (socket activation) instead of binding "
     "addresses.",
     +[](ParseState& s) { return &s.options.webSystemdSocket; }},
    {"web.telemetry-path", 0,
     "Path under which to expose metrics; the configuration file's metricsPath, when set, takes "
     "precedence.",
     +[](ParseState& s) { return &s.options.webTelemetryPath; }},
    {"web.healthz-without-auth", 0,
     "Answer /healthz without the basic auth that the web configuration file asks for.",
     +[](ParseState& s) { return &s.options.webHealthzWithoutAuth; }},
    {"path.sysfs", 0, "sysfs mountpoint.", +[](ParseState& s) { return &s.options.pathSysfs; }},
    {"path.procfs", 0, "procfs mountpoint.", +[](ParseState& s) { return &s.options.pathProcfs; }},
    {"log.level", 0,
     "Only log messages with the given severity or above: debug, info, warn or error; the "
     "configuration file's log.level, when set, takes precedence.",
     +[](ParseState& s) { return &s.options.logLevel; }, false, CheckLogLevel},
    {"log.format", 0,
     "Layout of log lines: default (the log file's own; key=value on standard error), logfmt or "
     "json.",
     +[](ParseState& s) { return &s.options.logFormat; }, false, CheckLogFormat},
    {"log.stderr", 0,
     "Log to standard error instead of the log file (for the journal and containers).",
     +[](ParseState& s) { return &s.options.logStderr; }},
}};

// The options after the collectors' own.
const std::vector<Option> kTrailingOptions{{
    {"collector.parallel-reads", 0,
     "Devices read at once within one scrape; 1 reads them one after another. 0 reads four per "
     "CPU.",
     +[](ParseState& s) { return &s.options.parallelReads; }},
    {"web.collector-stats", 0,
     "Report each collector's scrape duration and success, and the build information.",
     +[](ParseState& s) { return &s.options.collectorStats; }},
    {"web.disable-exporter-metrics", 0,
     "Exclude the metrics about the exporter itself (process_*, quillmon_build_info).",
     +[](ParseState& s) { return &s.options.webDisableExporterMetrics; }},
    {"web.continue-on-error", 0,
     "Serve the samples that passed their checks instead of an error page, and log the errors.",
     +[](ParseState& s) { return &s.options.continueOnError; }},
    {"version", 0, "Show application version.", +[](ParseState& s) { return &s.version; }},
}};

// Every option in the order of the help text: the leading ones, a switch per
// collector of the collector table, the switch that turns off the defaults,
// each collector's own options, then the trailing ones.
const std::vector<Option>& AllOptions() {
  // The switches' names, "collector." and the collector's name.
  static const std::vector<std::string> switchNames = [] {
    // Built completely before the option table takes views of these strings. Growing or changing
    // the list afterwards could leave option names dangling.
    std::vector<std::string> names;
    for (const collectors::CollectorEntry& entry : collectors::CollectorTable()) {
      names.push_back("collector." + std::string(entry.name));
    }
    return names;
  }();
  static const std::vector<Option> options = [] {
    std::vector<Option> all = kLeadingOptions;
    const auto table = collectors::CollectorTable();
    // Walks the table in the same order as the name list above, so position i pairs a collector
    // with its switch name.
    for (std::size_t i = 0; i < table.size(); ++i) {
      const std::string name(table[i].name);
      // The closure owns its copy of the name. Indexing the map creates the entry only when the
      // option is applied, which is how CollectorSettingsFrom tells a written switch from one left
      // at its default.
      all.push_back({switchNames[i], 0, table[i].help,
                     Field<bool>([name](ParseState& s) { return &s.options.collectors[name]; })});
    }
    all.push_back({"collector.disable-defaults", 0,
                   "Set all collectors to disabled by default; --collector.NAME enables one.",
                   +[](ParseState& s) { return &s.options.collectorsDisableDefaults; }});
    // A second pass over the collectors, so that their own options follow the whole block of
    // switches in the help text.
    for (const collectors::CollectorEntry& entry : collectors::CollectorTable()) {
      for (const collectors::CollectorOption& option : entry.options) {
        const std::string name(option.name);
        // Switches go into a map of their own as booleans; the other kinds below stay text in
        // collectorOptions, whatever they mean.
        if (option.kind == collectors::OptionKind::Switch) {
          all.push_back({option.name, 0, option.help, Field<bool>([name](ParseState& s) {
                           return &s.options.collectorSwitches[name];
                         })});
          continue;
        }
        // Any kind other than Switch and Duration is checked as a pattern, so a new option kind
        // needs its own case here.
        all.push_back(
            {option.name, 0, option.help, Field<std::string>([name](ParseState& s) {
               return &s.options.collectorOptions[name];
             }),
             false, option.kind == collectors::OptionKind::Duration ? CheckDuration : CheckRegex});
      }
    }
    all.insert(all.end(), kTrailingOptions.begin(), kTrailingOptions.end());
    return all;
  }();
  return options;
}

bool IsSwitch(const Option& option) {
  return std::holds_alternative<Field<bool>>(option.target);
}
bool IsRepeatable(const Option& option) {
  return std::holds_alternative<Field<std::vector<std::string>>>(option.target);
}

// The result points into the static table and stays valid for the whole run; ReadArguments relies
// on that to number the option. Null is not yet an error, as the caller may retry without a "no-"
// prefix.
const Option* FindByName(std::string_view name) {
  for (const Option& option : AllOptions()) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// The zero test keeps options without a letter from matching a NUL character.
const Option* FindByLetter(char letter) {
  for (const Option& option : AllOptions()) {
    if (option.letter != 0 && option.letter == letter) return &option;
  }
  return nullptr;
}

// Takes these exact spellings only: "yes", "tRUE" and an empty value all fail.
Result<bool> ParseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return Fail(Error::NumberFormat("ParseBool", text, "invalid syntax"));
}

// Integers are read as decimal floats and cut toward zero: "2.9" is 2, "1e2" 100.
Result<std::int64_t> ParseInteger(std::string_view text) {
  std::string_view number = text;
  // from_chars refuses a leading plus, so one is dropped here. `text` keeps the original spelling
  // for the error messages.
  if (number.starts_with('+')) number.remove_prefix(1);
  double value = 0;
  const auto [end, status] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The end must be reached, or "10k" would pass as 10. The second plus test refuses "++5".
  if (number.starts_with('+') || status == std::errc::invalid_argument ||
      end != number.data() + number.size()) {
    return Fail(Error::NumberFormat("ParseFloat", text, "invalid syntax"));
  }
  // 2^63 is exact as a double; the cut value must lie below it and not below -2^63.
  constexpr double kLimit = 9223372036854775808.0;
  const double whole = std::trunc(value);
  // The status has to be tested because "1e999" may leave `value` at its initial 0, which would
  // look like a valid number. from_chars also reads "inf" and "nan", and the finite test refuses
  // those. Converting a double outside the integer's range would be undefined, so all of this
  // comes before the cast.
  if (status == std::errc::result_out_of_range || !std::isfinite(whole) || whole >= kLimit ||
      whole < -kLimit) {
    return Fail(Error::NumberFormat("ParseFloat", text, "value out of range"));
  }
  return static_cast<std::int64_t>(whole);
}

// Stores `value` into the option's field.
Result<void> SetValue(const Option& option, ParseState& state, std::string_view value) {
  // The visited alternative fixes the type of the field, and that type alone selects the parser.
  // On failure the field keeps its earlier value, because each branch assigns only after its parse
  // or check has succeeded.
  return std::visit(
      [&](auto field) -> Result<void> {
        // For an option backed by a map this call also creates the entry, even if the value then
        // turns out to be invalid. That does no harm, since a failed parse never hands out its
        // Options.
        auto* target = field(state);
        using T = std::remove_pointer_t<decltype(target)>;
        if constexpr (std::is_same_v<T, bool>) {
          auto parsed = ParseBool(value);
          if (!parsed) return Fail(parsed.error());
          *target = *parsed;
        } else if constexpr (std::is_same_v<T, std::string>) {
          // Only text options consult `check`; setting one on an option of another type has no
          // effect.
          if (option.check != nullptr) {
            if (auto checked = option.check(value); !checked) return checked;
          }
          *target = value;
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          // Each use adds one element after those already there, and the text is not split: "a,b"
          // is stored as a single element.
          target->emplace_back(value);
        } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
          auto parsed = ParseDurationWithDays(value);
          if (!parsed) return Fail(parsed.error());
          *target = *parsed;
        } else {
          auto parsed = ParseInteger(value);
          if (!parsed) return Fail(parsed.error());
          *target = *parsed;
        }
        return Ok();
      },
      option.target);
}

// Touches only the letters a to z, whatever the locale, so dots, hyphens and underscores stay:
// "scrape_uri" becomes "SCRAPE_URI".
std::string ToUpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// The value shown after "=" in the help: the default, quoted for text
// options, or the option's name in capitals when it has none.
std::string Placeholder(const Option& option) {
  // A throwaway state, so that looking up an option backed by a map does not add an entry to the
  // options being parsed.
  ParseState defaults;
  return std::visit(
      [&](auto field) -> std::string {
        const auto* value = field(defaults);
        using T = std::remove_cvref_t<decltype(*value)>;
        if constexpr (std::is_same_v<T, std::string>) {
          // A duration shows as the duration options do, unquoted.
          if (!value->empty()) return option.check == CheckDuration ? *value : GoQuote(*value);
        } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
          return FormatDuration(*value);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(*value);
        }
        // Reached when a text default is empty and for repeatable options, whose defaults are not
        // shown.
        return ToUpperAscii(option.name);
      },
      option.target);
}

// The four spaces are as wide as "-h, ", which lines up the long names of options with and without
// a letter: "-h, --[no-]help" above "    --[no-]insecure".
std::string FlagColumn(const Option& option) {
  std::string column = option.letter != 0 ? fmt::format("-{}, ", option.letter) : "    ";
  if (IsSwitch(option)) return column + "--[no-]" + std::string(option.name);
  return column + fmt::format("--{}={}", option.name, Placeholder(option));
}

// Needs two passes: the help column can be placed only once the widest flag column is known.
// Hidden rows are skipped before they are measured, so they do not widen the short help.
std::string Usage(std::string_view programName, bool withHidden) {
  std::vector<std::pair<std::string, std::string_view>> rows;
  std::size_t width = 0;
  for (const Option& option : AllOptions()) {
    if (option.hidden && !withHidden) continue;
    // The help stays a view into the static table, while the flag column is built here and has to
    // be owned by the row.
    rows.emplace_back(FlagColumn(option), option.help);
    width = std::max(width, rows.back().first.size());
  }
  std::string usage = fmt::format("usage: {} [<flags>]\n\nFlags:\n", programName);
  for (const auto& [flag, help] : rows) usage += fmt::format("  {:<{}}  {}\n", flag, width, help);
  return usage;
}

// Lists every visible option whatever has been typed so far; the shell script narrows the list to
// the current word. The "no-" forms are not offered.
std::string Completions() {
  std::string words;
  for (const Option& option : AllOptions()) {
    if (!option.hidden) words += fmt::format("--{}\n", option.name);
  }
  return words;
}

// The script runs the program itself with --completion-bash at each completion, so the words
// follow the installed binary. Doubled braces come out as single ones, and {0} is the program
// name, which also becomes part of a shell function name.
std::string BashCompletionScript(std::string_view programName) {
  return fmt::format(
      "_{0}_bash_autocomplete() {{\n"
      "    local cur opts\n"
      "    COMPREPLY=()\n"
      "    cur=\"${{COMP_WORDS[COMP_CWORD]}}\"\n"
      "    opts=$( ${{COMP_WORDS[0]}} --completion-bash \"${{COMP_WORDS[@]:1:$COMP_CWORD}}\" )\n"
      "    COMPREPLY=( $(compgen -W \"${{opts}}\" -- \"${{cur}}\") )\n"
      "    return 0\n"
      "}}\n"
      "complete -F _{0}_bash_autocomplete -o default {0}\n",
      programName);
}

std::string ZshCompletionScript(std::string_view programName) {
  // bashcompinit gives zsh the `complete` command, so the bash script can be reused unchanged. It
  // is passed as an argument and not joined to the format string, because its braces would
  // otherwise be read as placeholders.
  return fmt::format(
      "#compdef {}\nautoload -U compinit && compinit\n"
      "autoload -U bashcompinit && bashcompinit\n\n{}",
      programName, BashCompletionScript(programName));
}

// Reads the arguments into `state`; the message of the first failure.
std::optional<std::string> ReadArguments(std::span<const std::string_view> args,
                                         ParseState& state) {
  const std::vector<Option>& options = AllOptions();
  // One mark per row of the table, at the same position as the option.
  std::vector<bool> seen(options.size(), false);
  // `flag` is the option as written ("--config", "-c") for messages.
  const auto apply = [&](const Option& option, std::string_view flag,
                         std::string_view value) -> std::optional<std::string> {
    // The position comes from the address, so `option` must be an element of this very vector and
    // never a copy.
    const std::size_t index = static_cast<std::size_t>(&option - options.data());
    // The mark belongs to the option and not to its spelling, so "-c a --config b" is a repeat,
    // and so is "--insecure --no-insecure".
    if (seen[index] && !IsRepeatable(option)) {
      return fmt::format("flag '{}' cannot be repeated", option.name);
    }
    seen[index] = true;
    if (auto set = SetValue(option, state, value); !set) {
      return fmt::format("invalid value for flag '{}': {}", flag, set.error().Message());
    }
    return std::nullopt;
  };

  std::size_t next = 0;
  // The value of an option that takes one from the following argument.
  const auto takeNext = [&]() -> std::optional<std::string_view> {
    if (next >= args.size()) return std::nullopt;
    const std::string_view value = args[next];
    // A following argument that looks like an option is not taken as a value and is not consumed
    // either; the caller then reports the missing value. A negative number therefore has to be
    // written with an equals sign, as in "--rate_limit_size=-1". A lone "-" counts as a value.
    if (value.starts_with('-') && value != "-") return std::nullopt;
    ++next;
    return value;
  };

  bool flagsEnded = false;
  while (next < args.size()) {
    const std::string_view arg = args[next++];
    // The program takes no positional arguments. After "--" even an argument that looks like an
    // option is refused, so "--" is accepted only at the end of the line.
    if (flagsEnded || arg == "-" || !arg.starts_with('-')) {
      return fmt::format("unexpected argument '{}'", arg);
    }
    if (arg == "--") {
      flagsEnded = true;
      continue;
    }
    if (arg.starts_with("--")) {
      const std::string_view body = arg.substr(2);
      // Splits at the first equals sign only, so "--config=a=b" gives the value "a=b". Without
      // one, `equals` is npos and the name is the whole body.
      const std::size_t equals = body.find('=');
      const std::string_view name = body.substr(0, equals);
      const std::string flag = fmt::format("--{}", name);
      std::optional<std::string_view> value;
      // "--config=" gives an empty value, which differs from no value: the next argument is then
      // left alone.
      if (equals != std::string_view::npos) value = body.substr(equals + 1);

      const Option* option = FindByName(name);
      bool negated = false;
      // The exact name is tried first, so an option whose own name starts with "no-" would win
      // over a negation. Only switches can be negated: "--no-config" finds an option that takes a
      // value and is reported as unknown.
      if (option == nullptr && name.starts_with("no-")) {
        option = FindByName(name.substr(3));
        negated = option != nullptr && IsSwitch(*option);
        if (!negated) option = nullptr;
      }
      if (option == nullptr) return fmt::format("unknown long flag '{}'", flag);
      if (IsSwitch(*option)) {
        // A switch never takes the following argument: in "--insecure false" the word "false" is
        // refused as unexpected, while "--insecure=false" works.
        const std::string_view setting = value.value_or("true");
        if (auto failed = apply(*option, flag, setting)) return failed;
        // Flips the value just stored, so "--no-insecure" gives false and "--no-insecure=false"
        // gives true. It is done in place because a second call of `apply` would be refused as a
        // repeat.
        if (negated) *std::get<Field<bool>>(option->target)(state) ^= true;
        continue;
      }
      if (!value) value = takeNext();
      if (!value) return fmt::format("expected argument for flag '{}'", flag);
      if (auto failed = apply(*option, flag, *value)) return failed;
      continue;
    }
    // One-letter forms; switches may be run together ("-hx").
    for (std::size_t i = 1; i < arg.size(); ++i) {
      const std::string flag = fmt::format("-{}", arg[i]);
      const Option* option = FindByLetter(arg[i]);
      if (option == nullptr) return fmt::format("unknown short flag '{}'", flag);
      if (IsSwitch(*option)) {
        if (auto failed = apply(*option, flag, "true")) return failed;
        continue;
      }
      std::optional<std::string_view> value;
      // Everything after the letter is the value, so "-cfile" gives "file" and "-c=file" gives
      // "=file", with the equals sign kept. Switches may come first: "-hc file" sets both.
      if (i + 1 < arg.size()) {
        value = arg.substr(i + 1);
      } else {
        value = takeNext();
      }
      if (!value) return fmt::format("expected argument for flag '{}'", flag);
      if (auto failed = apply(*option, flag, *value)) return failed;
      // The rest of this argument was used as the value, or there was none, so its characters must
      // not be read as further letters.
      break;
    }
  }
  return std::nullopt;
}

}  // namespace

// Prints nothing and does not exit, so callers get either the options or the text, stream and
// status to end with. The name, arguments and version are only read during the call.
ParsedCommandLine ParseCommandLine(std::string_view programName,
                                   std::span<const std::string_view> args,
                                   std::string_view version) {
  for (std::string_view arg : args) {
    // Shell completion runs on half-typed lines, so it never reports errors.
    if (arg == "--completion-bash") return EarlyExit{0, false, Completions()};
  }
  ParseState state;
  // The failure is held back because a help switch read before it wins. Reading stops at the first
  // failure, so "--help --bogus" prints the help, while "--bogus --help" reports the unknown flag.
  const std::optional<std::string> failure = ReadArguments(args, state);
  // When several of these switches are given, the order of the tests decides: the long help comes
  // before the man page, then the completion scripts, then the short help.
  if (state.helpLong) return EarlyExit{0, true, Usage(programName, true)};
  if (state.helpMan) return EarlyExit{0, false, std::string(PackagedManPage())};
  if (state.completionScriptBash) return EarlyExit{0, false, BashCompletionScript(programName)};
  if (state.completionScriptZsh) return EarlyExit{0, false, ZshCompletionScript(programName)};
  if (state.help) return EarlyExit{0, true, Usage(programName, false)};
  // Unlike the help, the version is shown only if the whole line was valid: "--version --bogus"
  // ends with the error and status 1.
  if (state.version && !failure) {
    return EarlyExit{0, false, fmt::format("{}, version {}\n", programName, version)};
  }
  if (failure) {
    return EarlyExit{1, true, fmt::format("{}: error: {}, try --help\n", programName, *failure)};
  }
  return std::move(state.options);
}

// Expects the program's own name as the first element of `argv` and falls back to a fixed name
// when the list is empty. Returns only with usable options; every other outcome ends the process
// here.
Options ParseCommandLineOrExit(const std::vector<std::string>& argv, std::string_view version) {
  std::string_view programName =
      argv.empty() ? std::string_view("quillmon") : std::string_view(argv.front());
  // Keeps the part after the last slash, so "/usr/bin/quillmon" becomes "quillmon". The completion
  // scripts put this name into a shell function name as well as into the command they complete.
  if (const std::size_t slash = programName.rfind('/'); slash != std::string_view::npos) {
    programName.remove_prefix(slash + 1);
  }
  // These are views into `argv`, which stays alive throughout the call. The empty case must not
  // step past the end of the list.
  const std::vector<std::string_view> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  ParsedCommandLine parsed = ParseCommandLine(programName, args, version);
  if (auto* options = std::get_if<Options>(&parsed)) return std::move(*options);
  const auto& exit = std::get<EarlyExit>(parsed);
  // Completion words, scripts, the man page and the version go to standard output, where a shell
  // can capture them; help and errors go to standard error.
  std::FILE* stream = exit.toStandardError ? stderr : stdout;
  std::fputs(exit.text.c_str(), stream);
  std::fflush(stream);
  std::exit(exit.status);
}

}  // namespace quillmon::service
