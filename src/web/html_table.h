#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmon::web {

// How a value compares with its limits: shown plain, as a warning (at or
// above a max, below a min) or as critical.
enum class Mark { None, Warning, Critical };

// One table cell: HTML that is already escaped, its mark, and for a marked
// cell what it passed, said in the summary after the value (HTML: "at or
// above Crit 100 °C").
struct Cell {
  std::string html;
  Mark mark = Mark::None;
  std::string why{};
};

// A cell for text from the kernel or the configuration: escaped here.
Cell TextCell(std::string_view text, Mark mark = Mark::None);
// A number with an optional unit ("42 °C"); an absent value shows as a dash.
Cell NumberCell(std::optional<double> value, std::string_view unit = "", Mark mark = Mark::None);
// A byte count in binary units ("1.08 GiB").
Cell BytesCell(std::optional<double> bytes);

// Numbers for people: up to three decimals, trailing zeros dropped, no
// exponent; NaN and the infinities by name.
std::string FormatNumber(double value);

// The worse of two marks.
Mark Worse(Mark a, Mark b);

// One red or amber row of the page: the id of its row and what it says, as
// HTML ("RAID arrays › md1: Degraded 1").
struct Finding {
  Mark mark = Mark::None;
  std::string anchor;
  std::string html;
};

// The findings of one page in page order, and the anchor ids its rows got:
// each unique, of letters, digits, '-', '_' and '.' only, so that a link to
// it needs no escaping whatever the kernel named the hardware.
class Findings {
 public:
  // A new anchor id "<section>-<key>", every other byte made '_', with
  // "-2", "-3", ... added when that was taken already.
  std::string NewAnchor(std::string_view section, std::string_view key);
  void Add(Finding finding) { findings_.push_back(std::move(finding)); }
  const std::vector<Finding>& All() const { return findings_; }

 private:
  std::vector<Finding> findings_;
  std::set<std::string, std::less<>> anchors_;
};

// An HTML table with a caption and a heading row, filled row by row. A
// table that reports to a Findings gives each row with a marked cell an
// anchor id and records the row there.
class HtmlTable {
 public:
  HtmlTable(std::string_view caption, std::vector<std::string_view> headings);

  // Rows with a marked cell are recorded in `findings` under `place` (plain
  // text: "RAID arrays", "Hardware monitors › coretemp › Temperatures"),
  // with anchors of `section`. Call before the first AddRow.
  void ReportTo(Findings& findings, std::string_view section, std::string place);
  // `name` says which row it is in a finding ("md1", "temp1 Package id 0").
  void AddRow(std::vector<Cell> cells, std::string_view name = {});
  bool Empty() const { return rows_.empty(); }
  std::string Render() const;

 private:
  struct Row {
    std::vector<Cell> cells;
    std::string anchor;  // empty for a row without a mark
  };

  std::string caption_;
  std::vector<std::string_view> headings_;
  std::vector<Row> rows_;
  Findings* findings_ = nullptr;
  std::string section_;
  std::string place_;
};

}  // namespace quillmon::web
