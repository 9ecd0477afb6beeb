/*
 * Runs the command-line parser over tables of argument lists and checks which of two results comes
 * back: filled Options, or an EarlyExit with a status, a text and the stream it belongs on. Cases
 * that must parse start from default Options, apply the changes the arguments should make and
 * compare the two by field. Cases that must stop check the exit's text, from one-line errors to
 * the whole usage. The last two tests take the parser's own completion list as the reference for
 * the man page and the README's table, so a new visible option needs an entry in both.
 */
#include "service/command_line.h"

#include "collectors/collector_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quillmon::service {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Fixes the program name, which the error texts carry as "quillmon: error: ...", and leaves the
// version at its default. The version test calls ParseCommandLine itself because it needs a known
// version string.
ParsedCommandLine Parse(const std::vector<std::string_view>& args) {
  return ParseCommandLine("quillmon", args);
}

// Compares by field, so a failure names the field and shows both values, and EXPECT lets the
// remaining comparisons run after a mismatch. An option's value is checked here only through a
// line for its field.
void ExpectSameOptions(const Options& actual, const Options& expected) {
  EXPECT_EQ(actual.scrapeUri, expected.scrapeUri);
  EXPECT_EQ(actual.insecure, expected.insecure);
  EXPECT_EQ(actual.config, expected.config);
  EXPECT_EQ(actual.perf.cpus, expected.perf.cpus);
  EXPECT_EQ(actual.perf.tracepoints, expected.perf.tracepoints);
  EXPECT_EQ(actual.perf.disableHardwareProfilers, expected.perf.disableHardwareProfilers);
  EXPECT_EQ(actual.perf.hardwareProfilers, expected.perf.hardwareProfilers);
  EXPECT_EQ(actual.perf.disableSoftwareProfilers, expected.perf.disableSoftwareProfilers);
  EXPECT_EQ(actual.perf.softwareProfilers, expected.perf.softwareProfilers);
  EXPECT_EQ(actual.perf.disableCacheProfilers, expected.perf.disableCacheProfilers);
  EXPECT_EQ(actual.perf.cacheProfilers, expected.perf.cacheProfilers);
  EXPECT_EQ(actual.perf.disabled, expected.perf.disabled);
  EXPECT_EQ(actual.rateLimitInterval, expected.rateLimitInterval);
  EXPECT_EQ(actual.rateLimitSize, expected.rateLimitSize);
  EXPECT_EQ(actual.useRatelimit, expected.useRatelimit);
  EXPECT_EQ(actual.pathSysfs, expected.pathSysfs);
  EXPECT_EQ(actual.pathProcfs, expected.pathProcfs);
  // This map, like the collector options and switches below, is compared whole: a key added for a
  // switch that was not given fails the case too.
  EXPECT_EQ(actual.collectors, expected.collectors);
  EXPECT_EQ(actual.collectorsDisableDefaults, expected.collectorsDisableDefaults);
  EXPECT_EQ(actual.collectorOptions, expected.collectorOptions);
  EXPECT_EQ(actual.collectorSwitches, expected.collectorSwitches);
  EXPECT_EQ(actual.collectorStats, expected.collectorStats);
  EXPECT_EQ(actual.continueOnError, expected.continueOnError);
  EXPECT_EQ(actual.webMaxRequests, expected.webMaxRequests);
  EXPECT_EQ(actual.webMaxConnections, expected.webMaxConnections);
  EXPECT_EQ(actual.webConfigFile, expected.webConfigFile);
  EXPECT_EQ(actual.logLevel, expected.logLevel);
  EXPECT_EQ(actual.logFormat, expected.logFormat);
  EXPECT_EQ(actual.logStderr, expected.logStderr);
  EXPECT_EQ(actual.webTelemetryPath, expected.webTelemetryPath);
  EXPECT_EQ(actual.webHealthzWithoutAuth, expected.webHealthzWithoutAuth);
  EXPECT_EQ(actual.webDisableExporterMetrics, expected.webDisableExporterMetrics);
}

TEST(CommandLineTest, VersionPrintsTheVersionLineToStandardOutput) {
  for (const std::vector<std::string_view>& args :
       {std::vector<std::string_view>{"--version"}, {"--config=x", "--version"}}) {
    const ParsedCommandLine parsed = ParseCommandLine("quillmon", args, "1.2.3");
    const auto* exit = std::get_if<EarlyExit>(&parsed);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->status, 0);
    EXPECT_FALSE(exit->toStandardError);
    EXPECT_EQ(exit->text, "quillmon, version 1.2.3\n");
  }
  // An error in the same command line still wins.
  const ParsedCommandLine failed = ParseCommandLine("quillmon", {{"--version", "--foo"}}, "1.2.3");
  // The bad flag stands after --version and still decides the result, so a version request must
  // not end parsing on the spot. Help differs: --help followed by --foo prints the usage and
  // succeeds.
  ASSERT_TRUE(std::holds_alternative<EarlyExit>(failed));
  EXPECT_EQ(std::get<EarlyExit>(failed).status, 1);
}

// Each case pairs an argument list with the change it should make to default options. The rest of
// the expected object stays at its defaults, so arguments that disturb another compared field fail
// the case too.
TEST(CommandLineTest, ReadsOptionValues) {
  const struct {
    std::vector<std::string_view> args;
    std::function<void(Options&)> expect;  // applied to the defaults
  } cases[] = {
      {{}, [](Options&) {}},
      {{"--"}, [](Options&) {}},
      {{"--config=/a.yaml"}, [](Options& o) { o.config = "/a.yaml"; }},
      {{"--config", "/a.yaml"}, [](Options& o) { o.config = "/a.yaml"; }},
      {{"-c", "/a.yaml"}, [](Options& o) { o.config = "/a.yaml"; }},
      {{"-c/a.yaml"}, [](Options& o) { o.config = "/a.yaml"; }},
      {{"--config="}, [](Options& o) { o.config = ""; }},
      {{"--config", "-"}, [](Options& o) { o.config = "-"; }},
      {{"-s", "https://h/x=1"}, [](Options& o) { o.scrapeUri = "https://h/x=1"; }},
      {{"--insecure"}, [](Options& o) { o.insecure = true; }},
      {{"--no-insecure"}, [](Options& o) { o.insecure = false; }},
      {{"--insecure=false"}, [](Options& o) { o.insecure = false; }},
      {{"--no-use_ratelimit=false"}, [](Options& o) { o.useRatelimit = true; }},
      {{"--use_ratelimit", "--rate_limit_size=2", "--rate_limit_interval=1s"},
       [](Options& o) {
         o.useRatelimit = true;
         o.rateLimitSize = 2;
         o.rateLimitInterval = seconds(1);
       }},
      {{"--web.config.file=/w.yml"}, [](Options& o) { o.webConfigFile = "/w.yml"; }},
      {{"--web.config.file", "/w.yml"}, [](Options& o) { o.webConfigFile = "/w.yml"; }},
      {{"--web.listen-address=:1", "--web.listen-address", "[::1]:2"},
       [](Options& o) {
         o.webListenAddresses = {":1", "[::1]:2"};
       }},
      {{"--web.systemd-socket"}, [](Options& o) { o.webSystemdSocket = true; }},
      {{"--log.level=error", "--log.format", "json", "--log.stderr"},
       [](Options& o) {
         o.logLevel = "error";
         o.logFormat = "json";
         o.logStderr = true;
       }},
      {{"--log.level=WARN", "--log.format=logfmt"},
       [](Options& o) {
         // Capitals are accepted for the level and kept as typed, so code that reads logLevel
         // meets WARN and not warn. The format has no such freedom: the refusal table rejects
         // JSON.
         o.logLevel = "WARN";
         o.logFormat = "logfmt";
       }},
      {{"--log.format=default", "--no-log.stderr"}, [](Options&) {}},
      {{"--web.telemetry-path=/stats", "--web.healthz-without-auth",
        "--web.disable-exporter-metrics"},
       [](Options& o) {
         o.webTelemetryPath = "/stats";
         o.webHealthzWithoutAuth = true;
         o.webDisableExporterMetrics = true;
       }},
      // Integers are decimal floats cut toward zero.
      {{"--rate_limit_size=2.9"}, [](Options& o) { o.rateLimitSize = 2; }},
      {{"--rate_limit_size", "1e2"}, [](Options& o) { o.rateLimitSize = 100; }},
      {{"--rate_limit_size=0.5"}, [](Options& o) { o.rateLimitSize = 0; }},
      {{"--rate_limit_size=-2.9"}, [](Options& o) { o.rateLimitSize = -2; }},
      {{"--rate_limit_size=+7"}, [](Options& o) { o.rateLimitSize = 7; }},
      {{"--web.max-requests=0", "--web.max-connections", "16"},
       [](Options& o) {
         // Zero is stored as given and not replaced by the default of 40, because the usage text
         // gives it a meaning of its own: no limit.
         o.webMaxRequests = 0;
         o.webMaxConnections = 16;
       }},
      // Days and weeks are command-line duration units.
      {{"--rate_limit_interval=2d"}, [](Options& o) { o.rateLimitInterval = hours(48); }},
      {{"--rate_limit_interval", "1w1h30m"},
       [](Options& o) { o.rateLimitInterval = hours(169) + minutes(30); }},
      {{"--rate_limit_interval=0"}, [](Options& o) { o.rateLimitInterval = {}; }},
      {{"--rate_limit_interval=-500ms"},
       [](Options& o) { o.rateLimitInterval = -milliseconds(500); }},
      // Repeatable options keep every value in command-line order.
      {{"--collector.perf.tracepoint=sched:sched_switch", "--collector.perf.cpus=0-3",
        "--collector.perf.tracepoint", "irq:irq_handler_entry"},
       [](Options& o) {
         // The tracepoints arrive in both spellings, with the cpus option between them, and must
         // still form one list. cpus stays a string and is not expanded into CPU numbers.
         o.perf.tracepoints = {"sched:sched_switch", "irq:irq_handler_entry"};
         o.perf.cpus = "0-3";
       }},
      {{"--collector.perf.hardware-profilers=CpuCycles",
        "--collector.perf.software-profilers=PageFaults",
        "--collector.perf.hardware-profilers=CpuInstr",
        "--collector.perf.cache-profilers=L1-dcache-loads"},
       [](Options& o) {
         o.perf.hardwareProfilers = {"CpuCycles", "CpuInstr"};
         o.perf.softwareProfilers = {"PageFaults"};
         o.perf.cacheProfilers = {"L1-dcache-loads"};
       }},
      {{"--collector.perf.disable-hardware-profilers",
        "--collector.perf.disable-software-profilers",
        "--no-collector.perf.disable-cache-profilers", "--collector.perf.disabled"},
       [](Options& o) {
         // Three fields change although four switches are given:
         // --no-collector.perf.disable-cache-profilers sets the value that field has by default.
         o.perf.disableHardwareProfilers = true;
         o.perf.disableSoftwareProfilers = true;
         o.perf.disabled = true;
       }},
      // Roots, collector switches, filters and the web switches.
      {{"--path.sysfs=/host/sys", "--path.procfs", "/host/proc"},
       [](Options& o) {
         o.pathSysfs = "/host/sys";
         o.pathProcfs = "/host/proc";
       }},
      {{"--no-collector.dmi", "--no-collector.perf.disabled"},
       [](Options& o) { o.collectors["dmi"] = false; }},
      {{"--collector.disable-defaults", "--collector.hwmon", "--no-collector.perf"},
       [](Options& o) {
         // The flag for the defaults is recorded by itself and the map gains just the two
         // collectors named, hwmon as true and perf as false. The parser does not write out the
         // collectors that the flag turns off.
         o.collectorsDisableDefaults = true;
         o.collectors["hwmon"] = true;
         o.collectors["perf"] = false;
       }},
      {{"--web.collector-stats", "--web.continue-on-error"},
       [](Options& o) {
         o.collectorStats = true;
         o.continueOnError = true;
       }},
      {{"--no-collector.power_supply", "--collector.rapl=false", "--no-collector.thermal_zone",
        "--no-collector.watchdog"},
       [](Options& o) {
         o.collectors["power_supply"] = false;
         o.collectors["rapl"] = false;
         o.collectors["thermal_zone"] = false;
         o.collectors["watchdog"] = false;
       }},
      {{"--no-collector.drm", "--no-collector.edac", "--no-collector.hwmon", "--no-collector.mdadm",
        "--no-collector.nvme"},
       [](Options& o) {
         o.collectors["drm"] = false;
         o.collectors["edac"] = false;
         o.collectors["hwmon"] = false;
         o.collectors["mdadm"] = false;
         o.collectors["nvme"] = false;
       }},
      {{"--collector.hwmon.chip-include=platform_.*", "--collector.hwmon.chip-exclude=nvme_.*",
        "--collector.hwmon.sensor-include=a;temp1", "--collector.hwmon.sensor-exclude=b;fan.",
        "--collector.power_supply.ignored-supplies=BAT.*",
        "--collector.thermal_zone.type-exclude=acpitz", "--collector.nvme_health.interval=5m",
        "--collector.pcie.device-include=0000:3b:.*",
        "--collector.pcie.device-exclude=0000:00:1f.0", "--collector.pcie.class-include=0x0108.*",
        "--collector.pcie.class-exclude=0x0604.*", "--collector.pcie.aer-types"},
       [](Options& o) {
         // Values are kept as the text given, under the flag's name without its leading dashes.
         // The nvme_health interval stays "5m" in the map, although the parser has checked it as a
         // duration, as the refusal test shows. The aer-types switch goes to a map of its own.
         o.collectorOptions["collector.pcie.device-include"] = "0000:3b:.*";
         o.collectorOptions["collector.pcie.device-exclude"] = "0000:00:1f.0";
         o.collectorOptions["collector.pcie.class-include"] = "0x0108.*";
         o.collectorOptions["collector.pcie.class-exclude"] = "0x0604.*";
         o.collectorSwitches["collector.pcie.aer-types"] = true;
         o.collectorOptions["collector.hwmon.chip-include"] = "platform_.*";
         o.collectorOptions["collector.hwmon.chip-exclude"] = "nvme_.*";
         o.collectorOptions["collector.hwmon.sensor-include"] = "a;temp1";
         o.collectorOptions["collector.hwmon.sensor-exclude"] = "b;fan.";
         o.collectorOptions["collector.power_supply.ignored-supplies"] = "BAT.*";
         o.collectorOptions["collector.thermal_zone.type-exclude"] = "acpitz";
         o.collectorOptions["collector.nvme_health.interval"] = "5m";
       }},
      {{"--collector.memory_device.serial"},
       [](Options& o) { o.collectorSwitches["collector.memory_device.serial"] = true; }},
      {{"--no-collector.memory_device.serial"},
       [](Options& o) { o.collectorSwitches["collector.memory_device.serial"] = false; }},
      {{"--no-collector.pcie.aer-types"},
       [](Options& o) { o.collectorSwitches["collector.pcie.aer-types"] = false; }},
      {{"--collector.parallel-reads=1"}, [](Options& o) { o.parallelReads = 1; }},
      {{"--collector.parallel-reads", "16"}, [](Options& o) { o.parallelReads = 16; }},
      {{"--collector.held-files=0"}, [](Options& o) { o.heldFiles = 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ParsedCommandLine parsed = Parse(c.args);
    const auto* options = std::get_if<Options>(&parsed);
    // The streamed text is evaluated just when the assertion fails. parsed then holds the other
    // alternative, so std::get finds its EarlyExit and the failure shows the parser's own
    // complaint.
    ASSERT_NE(options, nullptr) << std::get<EarlyExit>(parsed).text;
    Options expected;
    c.expect(expected);
    ExpectSameOptions(*options, expected);
  }
  // The cases above set parsed options against default ones, so a default that changed on both
  // sides could pass unseen. This pins one by value: ^$ matches just an empty name, so by default
  // no named supply is left out.
  EXPECT_EQ(Options().collectorOptions.at("collector.power_supply.ignored-supplies"), "^$");
}

// Names are case-sensitive, --no- exists for switches but not for options with a value, and what
// follows -- is positional and so unexpected. A switch takes a value just with =, which makes yes
// in --insecure yes a stray argument.
TEST(CommandLineTest, RefusesBadArgumentsWithOneLine) {
  // A missing value is not filled by the next flag: --config --insecure is refused, though
  // --config - is accepted above. Repeats count per option, not per spelling, so --config=a -c b
  // is one, and so is --insecure with --no-insecure.
  const struct {
    // Numbers fail in two ways. ten and 0x10 are not decimal numbers and give invalid syntax;
    // 1e19, above the signed 64-bit maximum of about 9.22e18, and inf can be read but give value
    // out of range.
    std::vector<std::string_view> args;
    // The middle of the line; the loop adds the program name before it and the hint after it, so
    // -x must print "quillmon: error: unknown short flag '-x', try --help".
    std::string message;
  } cases[] = {
      {{"--foo"}, "unknown long flag '--foo'"},
      {{"--foo=1"}, "unknown long flag '--foo'"},
      {{"--Config=x"}, "unknown long flag '--Config'"},
      {{"-x"}, "unknown short flag '-x'"},
      {{"-xh"}, "unknown short flag '-x'"},
      {{"--no-config"}, "unknown long flag '--no-config'"},
      {{"--config"}, "expected argument for flag '--config'"},
      {{"-c"}, "expected argument for flag '-c'"},
      {{"--config", "--insecure"}, "expected argument for flag '--config'"},
      {{"--web.config.file"}, "expected argument for flag '--web.config.file'"},
      {{"extra"}, "unexpected argument 'extra'"},
      {{"--insecure", "yes"}, "unexpected argument 'yes'"},
      {{"-"}, "unexpected argument '-'"},
      {{"--", "--config=x"}, "unexpected argument '--config=x'"},
      {{"--config=a", "-c", "b"}, "flag 'config' cannot be repeated"},
      {{"--insecure", "--no-insecure"}, "flag 'insecure' cannot be repeated"},
      {{"--insecure=maybe"},
       R"(invalid value for flag '--insecure': strconv.ParseBool: parsing "maybe": invalid syntax)"},
      {{"--rate_limit_size=ten"},
       R"(invalid value for flag '--rate_limit_size': strconv.ParseFloat: parsing "ten": invalid syntax)"},
      {{"--rate_limit_size=0x10"},
       R"(invalid value for flag '--rate_limit_size': strconv.ParseFloat: parsing "0x10": invalid syntax)"},
      {{"--rate_limit_size=1e19"},
       R"(invalid value for flag '--rate_limit_size': strconv.ParseFloat: parsing "1e19": value out of range)"},
      {{"--rate_limit_size=inf"},
       R"(invalid value for flag '--rate_limit_size': strconv.ParseFloat: parsing "inf": value out of range)"},
      {{"--rate_limit_interval=1x"},
       R"(invalid value for flag '--rate_limit_interval': time: unknown unit "x" in duration "1x")"},
      {{"--rate_limit_interval=1y"},
       R"(invalid value for flag '--rate_limit_interval': time: unknown unit "y" in duration "1y")"},
      {{"--collector.hwmon.chip-include=("},
       "invalid value for flag '--collector.hwmon.chip-include': error parsing regexp: missing ): "
       "("},
      {{"--collector.nvme_health.interval=soon"},
       R"(invalid value for flag '--collector.nvme_health.interval': time: invalid duration "soon")"},
      {{"--collector.nvme_health.interval=-1m"},
       R"(invalid value for flag '--collector.nvme_health.interval': a negative duration "-1m")"},
      {{"--collector.thermal_zone.type-exclude", "[a-"},
       "invalid value for flag '--collector.thermal_zone.type-exclude': error parsing regexp: "
       "missing ]: [a-"},
      {{"--collector.dmi=maybe"},
       R"(invalid value for flag '--collector.dmi': strconv.ParseBool: parsing "maybe": invalid syntax)"},
      {{"--no-path.sysfs"}, "unknown long flag '--no-path.sysfs'"},
      {{"--log.level=warning"},
       R"(invalid value for flag '--log.level': unknown log level "warning": use debug, info, warn or error)"},
      {{"--log.level="},
       R"(invalid value for flag '--log.level': unknown log level "": use debug, info, warn or error)"},
      {{"--log.format=JSON"},
       R"(invalid value for flag '--log.format': unknown log format "JSON": use default, logfmt or json)"},
      {{"--log.stderr=maybe"},
       R"(invalid value for flag '--log.stderr': strconv.ParseBool: parsing "maybe": invalid syntax)"},
      {{"--collector.perf.none"}, "unknown long flag '--collector.perf.none'"},
  };
  // The collector patterns and the nvme_health interval are checked while parsing, so a broken
  // pattern such as ( yields an EarlyExit and never reaches the code that uses the options.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ParsedCommandLine parsed = Parse(c.args);
    const auto* exit = std::get_if<EarlyExit>(&parsed);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->status, 1);
    EXPECT_TRUE(exit->toStandardError);
    EXPECT_EQ(exit->text, "quillmon: error: " + c.message + ", try --help\n");
  }
}

// The usage without the switches of the collector table's collectors,
// which WithoutCollectorSwitches takes out.
constexpr std::string_view kUsage = R"(usage: quillmon [<flags>]

Flags:
  -h, --[no-]help                                                                Show context-sensitive help (also try --help-long and --help-man).
  -s, --scrape_uri=SCRAPE_URI                                                    Scrape URI
      --[no-]insecure                                                            Ignore server certificate if using https, Default: false.
  -c, --config="/etc/marlo-exporter/quillmon.yaml"                               Configuration file
      --collector.perf.cpus=COLLECTOR.PERF.CPUS                                  List of CPUs from which perf metrics should be collected
      --collector.perf.tracepoint=COLLECTOR.PERF.TRACEPOINT                      perf tracepoint that should be collected
      --[no-]collector.perf.disable-hardware-profilers                           disable perf hardware profilers
      --collector.perf.hardware-profilers=COLLECTOR.PERF.HARDWARE-PROFILERS      perf hardware profilers that should be collected
      --[no-]collector.perf.disable-software-profilers                           disable perf software profilers
      --collector.perf.software-profilers=COLLECTOR.PERF.SOFTWARE-PROFILERS      perf software profilers that should be collected
      --[no-]collector.perf.disable-cache-profilers                              disable perf cache profilers
      --collector.perf.cache-profilers=COLLECTOR.PERF.CACHE-PROFILERS            perf cache profilers that should be collected
      --[no-]collector.perf.disabled                                             disable perf collector completely
      --rate_limit_interval=1s                                                   rate limit interval
      --rate_limit_size=100                                                      rate limit size
      --[no-]use_ratelimit                                                       use rate limit
      --web.max-requests=40                                                      Maximum number of scrapes in progress at once; more are answered 503. 0 disables the limit.
      --web.max-connections=1024                                                 Maximum number of open connections; more are closed at once. 0 disables the limit.
      --web.config.file=WEB.CONFIG.FILE                                          Path to configuration file that can enable TLS or authentication.
      --web.listen-address=WEB.LISTEN-ADDRESS                                    Address on which to expose metrics and web interface, as host:port ([::1]:9124 for IPv6). Repeatable for several addresses; replaces the configuration file's address and port.
      --[no-]web.systemd-socket                                                  Serve on the listening sockets systemd passes (socket activation) instead of binding addresses.
      --web.telemetry-path="/metrics"                                            Path under which to expose metrics; the configuration file's metricsPath, when set, takes precedence.
      --[no-]web.healthz-without-auth                                            Answer /healthz without the basic auth that the web configuration file asks for.
      --path.sysfs="/sys"                                                        sysfs mountpoint.
      --path.procfs="/proc"                                                      procfs mountpoint.
      --log.level="debug"                                                        Only log messages with the given severity or above: debug, info, warn or error; the configuration file's log.level, when set, takes precedence.
      --log.format="default"                                                     Layout of log lines: default (the log file's own; key=value on standard error), logfmt or json.
      --[no-]log.stderr                                                          Log to standard error instead of the log file (for the journal and containers).
      --[no-]collector.disable-defaults                                          Set all collectors to disabled by default; --collector.NAME enables one.
      --collector.hwmon.chip-include=COLLECTOR.HWMON.CHIP-INCLUDE                Regexp of hwmon chips to report, matched against the whole chip label.
      --collector.hwmon.chip-exclude=COLLECTOR.HWMON.CHIP-EXCLUDE                Regexp of hwmon chips to leave out, matched against the whole chip label.
      --collector.hwmon.sensor-include=COLLECTOR.HWMON.SENSOR-INCLUDE            Regexp of hwmon sensors to report, matched against the whole <chip>;<sensor>.
      --collector.hwmon.sensor-exclude=COLLECTOR.HWMON.SENSOR-EXCLUDE            Regexp of hwmon sensors to leave out, matched against the whole <chip>;<sensor>.
      --[no-]collector.memory_device.serial                                      Label the memory inventory with the modules' serial numbers.
      --collector.nvme_health.interval=1m0s                                      Shortest time between two reads of an NVMe controller's health log; scrapes in between serve the last reading.
      --collector.pcie.device-include=COLLECTOR.PCIE.DEVICE-INCLUDE              Regexp of PCI devices to report, matched against the whole address (0000:3b:00.0).
      --collector.pcie.device-exclude=COLLECTOR.PCIE.DEVICE-EXCLUDE              Regexp of PCI devices to leave out, matched against the whole address.
      --collector.pcie.class-include=COLLECTOR.PCIE.CLASS-INCLUDE                Regexp of PCI device classes to report, matched against the whole class (0x010802).
      --collector.pcie.class-exclude=COLLECTOR.PCIE.CLASS-EXCLUDE                Regexp of PCI device classes to leave out, matched against the whole class.
      --[no-]collector.pcie.aer-types                                            Also report each AER error type of each device (node_pcie_aer_error_type_errors_total).
      --collector.power_supply.ignored-supplies="^$"                             Regexp of power supplies to leave out, matched against the whole name.
      --collector.thermal_zone.type-exclude=COLLECTOR.THERMAL_ZONE.TYPE-EXCLUDE  Regexp of thermal zone types to leave out, matched against the whole type.
      --collector.thermal_zone.state-time-type-exclude="Processor"               Regexp of cooling device types whose time in each state to leave out, matched against the whole type.
      --collector.parallel-reads=0                                               Devices read at once within one scrape; 1 reads them one after another. 0 reads four per CPU.
      --collector.held-files=4096                                                Attribute files kept open between scrapes and read again in place (about 4.5 KiB of kernel memory each); 0 opens and closes every file at every scrape.
      --[no-]web.collector-stats                                                 Report each collector's scrape duration and success, and the build information.
      --[no-]web.disable-exporter-metrics                                        Exclude the metrics about the exporter itself (process_*, quillmon_build_info).
      --[no-]web.continue-on-error                                               Serve the samples that passed their checks instead of an error page, and log the errors.
      --[no-]version                                                             Show application version.
)";

// `usage` without its lines of --[no-]collector.NAME switches, each of
// which must be there, in the table's order, with its collector's help.
std::string WithoutCollectorSwitches(std::string usage) {
  // Where the next search starts. It moves forward with the table, so a switch printed before its
  // place in the table is reported as missing.
  std::size_t from = 0;
  for (const collectors::CollectorEntry& entry : collectors::CollectorTable()) {
    // The closing space ends the name. Without it the text for perf would also match
    // --[no-]collector.perf.disable-hardware-profilers, and the wrong line would be taken out.
    const std::string flag = "      --[no-]collector." + std::string(entry.name) + " ";
    const std::size_t at = usage.find(flag, from);
    EXPECT_NE(at, std::string::npos) << flag;
    // A missing switch is reported and skipped with from left as it is. Going on would pass npos
    // to erase, which throws, and the later entries would not be checked.
    if (at == std::string::npos) continue;
    const std::size_t end = usage.find('\n', at);
    // Compares the end of the line, without its newline, so the check holds whatever padding
    // stands between the flag and its help.
    EXPECT_TRUE(std::string_view(usage).substr(at, end - at).ends_with(entry.help)) << flag;
    // The extra 1 takes the newline along. A line from 100 with its newline at 179 loses 179 + 1 -
    // 100 = 80 characters, and no blank line stays behind to break the comparison with kUsage.
    usage.erase(at, end + 1 - at);
    // The erase has moved the following line up to this position, so the search goes on from here
    // and not from end.
    from = at;
  }
  return usage;
}

// Help is acted on as soon as it is reached. That is why --help before --foo and -hx succeed,
// while -xh and --foo before --help are errors.
TEST(CommandLineTest, HelpWritesUsageToStandardErrorAndSucceeds) {
  const struct {
    std::vector<std::string_view> args;
  } cases[] = {{{"--help"}}, {{"-h"}}, {{"--config=x", "-h"}}, {{"--help", "--foo"}}, {{"-hx"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ParsedCommandLine parsed = Parse(c.args);
    const auto* exit = std::get_if<EarlyExit>(&parsed);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->status, 0);
    EXPECT_TRUE(exit->toStandardError);
    // Comparing the full remainder fixes wording, order and column alignment, so a changed option
    // or help text needs the same change in kUsage, while the collector switches follow the table.
    EXPECT_EQ(WithoutCollectorSwitches(exit->text), kUsage);
  }
}

TEST(CommandLineTest, ErrorBeforeHelpWins) {
  const ParsedCommandLine parsed = Parse({"--foo", "--help"});
  ASSERT_TRUE(std::holds_alternative<EarlyExit>(parsed));
  EXPECT_EQ(std::get<EarlyExit>(parsed).status, 1);
}

TEST(CommandLineTest, HiddenOptionsStayOutOfTheUsage) {
  // The two spaces matter. The usage mentions --help-long in the description of --help, where one
  // space follows, whereas an option's own row pads its name with at least two. The help test ties
  // kUsage to the real output.
  EXPECT_EQ(kUsage.find("help-long  "), std::string_view::npos);

  const ParsedCommandLine longHelp = Parse({"--help-long"});
  ASSERT_TRUE(std::holds_alternative<EarlyExit>(longHelp));
  const EarlyExit& longExit = std::get<EarlyExit>(longHelp);
  EXPECT_EQ(longExit.status, 0);
  for (std::string_view hidden :
       {"--[no-]help-long", "--[no-]help-man", "--[no-]completion-bash",
        "--[no-]completion-script-bash", "--[no-]completion-script-zsh"}) {
    EXPECT_NE(longExit.text.find(hidden), std::string::npos) << hidden;
  }

  const struct {
    std::vector<std::string_view> args;
    // Just the opening is fixed; the man page's options have a test of their own. The words after
    // --completion-bash are an unknown flag and a stray argument, as on a half-typed command line,
    // and must not cause an error.
    std::string_view begins;
  } stdoutCases[] = {
      {{"--help-man"}, ".TH QUILLMON 1 "},
      {{"--completion-script-bash"}, "_quillmon_bash_autocomplete() {\n"},
      {{"--completion-script-zsh"}, "#compdef quillmon\n"},
      {{"--completion-bash", "--no-such", "half"}, "--help\n--scrape_uri\n--insecure\n"},
  };
  for (const auto& c : stdoutCases) {
    const ParsedCommandLine parsed = Parse(c.args);
    ASSERT_TRUE(std::holds_alternative<EarlyExit>(parsed));
    const EarlyExit& exit = std::get<EarlyExit>(parsed);
    EXPECT_EQ(exit.status, 0);
    EXPECT_FALSE(exit.toStandardError);
    EXPECT_TRUE(exit.text.starts_with(c.begins)) << exit.text;
  }
}

TEST(CommandLineDeathTest, EndsTheProcessWithTheProgramBaseName) {
  // The call ends the process, so EXPECT_EXIT runs it in a child and matches its status and
  // standard error. The list begins with the program path, as argv does, and the message must use
  // its last part.
  EXPECT_EXIT(ParseCommandLineOrExit({"/usr/local/bin/quillmon", "--foo"}),
              ::testing::ExitedWithCode(1),
              "^quillmon: error: unknown long flag '--foo', try --help\n$");
  // The usage takes its name from the path too: ./qm gives qm. The brackets are escaped for the
  // regular expression, which has no closing $ and so leaves the rest open.
  EXPECT_EXIT(ParseCommandLineOrExit({"./qm", "-h"}), ::testing::ExitedWithCode(0),
              "^usage: qm \\[<flags>\\]\n");
}

// The options the parser knows, by name without "--", as its completion
// lists them; the collector switches stand as one `switchEntry`.
std::set<std::string> KnownOptionNames(const std::string& switchEntry) {
  const ParsedCommandLine completions = Parse({"--completion-bash"});
  // ASSERT cannot stand in a function that returns a set, as it returns without a value. EXPECT
  // records the failure, and the next line leaves before std::get could throw.
  EXPECT_TRUE(std::holds_alternative<EarlyExit>(completions));
  if (!std::holds_alternative<EarlyExit>(completions)) return {};
  std::set<std::string> known;
  std::istringstream words(std::get<EarlyExit>(completions).text);
  for (std::string word; std::getline(words, word);) {
    const std::string name = word.substr(2);
    // Whole names are compared, so collector.perf.cpus stays an option of its own and is not
    // folded into a collector switch.
    const bool collectorSwitch = std::ranges::any_of(
        collectors::CollectorTable(),
        [&](const auto& entry) { return name == "collector." + std::string(entry.name); });
    // The set folds the collector switches into one element, so a new collector in the table asks
    // for no new entry in the man page or the README.
    known.insert(collectorSwitch ? switchEntry : name);
  }
  return known;
}

// The man page (the one --help-man prints and the package installs)
// documents exactly the options the parser knows: each in an entry of its
// own, the collector switches in the one --[no-]collector.NAME entry.
TEST(CommandLineTest, TheManPageDocumentsEveryOptionAndNoOther) {
  const ParsedCommandLine man = Parse({"--help-man"});
  ASSERT_TRUE(std::holds_alternative<EarlyExit>(man));
  std::string page = std::get<EarlyExit>(man).text;
  // Unescape the dashes of the option entries' ".BR" lines and take the
  // words that begin with "--".
  std::set<std::string> documented;
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    // Options named in running text do not count, just those on the .BR lines.
    if (!line.starts_with(".BR ")) continue;
    // Removes the backslash and keeps the dash, so \-\-config turns into --config. The search
    // starts afresh after each erase and ends when no escaped dash is left.
    for (std::size_t at; (at = line.find("\\-")) != std::string::npos;) line.erase(at, 1);
    // A line may hold more than one long option, so the scan goes on after each "--". Starting at
    // at + 2 steps past the dashes just seen; otherwise the same place would be found for ever.
    for (std::size_t at = line.find("--"); at != std::string::npos; at = line.find("--", at + 2)) {
      std::size_t end = line.find_first_of(" =\\", at);
      // In ".BR --config=" the dashes are at 4 and the equals sign at 12, so 12 - 4 - 2 = 6
      // characters give config. Without an end mark, npos takes the rest of the line.
      std::string word = line.substr(at + 2, end == std::string::npos ? end : end - at - 2);
      if (word.starts_with("[no-]")) word.erase(0, 5);
      documented.insert(word);
    }
  }
  // Comparing sets catches both an undocumented option and a documented one the parser lacks. The
  // scan cuts the shared collector entry after its dot, before NAME, so the name to match is
  // "collector.".
  EXPECT_EQ(documented, KnownOptionNames("collector."));
}

// The README's options table has a row for every option the parser lists
// (the collector switches in the one --[no-]collector.NAME row) and no row
// for an option it does not know.
TEST(CommandLineTest, TheReadmeOptionsTableListsEveryOptionAndNoOther) {
  std::ifstream readme(std::string(QUILLMON_FIXTURES_DIR) + "/../../README.md");
  ASSERT_TRUE(readme.is_open());
  std::set<std::string> documented;
  for (std::string line; std::getline(readme, line);) {
    if (!line.starts_with("| `-")) continue;
    // Takes the first cell alone, so options mentioned in a description do not count. In "|
    // `--insecure` |" the closing " |" is at 14, and 14 - 2 = 12 characters from position 2 give
    // the name with its backquotes.
    const std::string cell = line.substr(2, line.find(" |", 2) - 2);
    for (std::size_t at = cell.find("--"); at != std::string::npos; at = cell.find("--", at + 2)) {
      // In "`--insecure`" the dashes are at 1 and the closing backquote at 11, so 11 - 1 - 2 = 8
      // characters give insecure. A comma or space ends a name when the cell lists several
      // spellings.
      std::string word = cell.substr(at + 2, cell.find_first_of("=` ,", at + 2) - at - 2);
      if (word.starts_with("[no-]")) word.erase(0, 5);
      documented.insert(word);
    }
  }
  // The README writes NAME directly after the dot, so the shared row reads collector.NAME here,
  // where the man page's entry ended at the dot.
  EXPECT_EQ(documented, KnownOptionNames("collector.NAME"));
}

}  // namespace
}  // namespace quillmon::service
