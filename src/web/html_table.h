#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmon::web {

// How a value compares with its limits: shown plain, as a warning (at or
// above a max, below a min) or as critical.
enum class Mark { None, Warning, Critical };

// One table cell: HTML that is already escaped, and its mark.
struct Cell {
  std::string html;
  Mark mark = Mark::None;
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

// An HTML table with a caption and a heading row, filled row by row.
class HtmlTable {
 public:
  HtmlTable(std::string_view caption, std::vector<std::string_view> headings);

  void AddRow(std::vector<Cell> cells);
  bool Empty() const { return rows_.empty(); }
  std::string Render() const;

 private:
  std::string caption_;
  std::vector<std::string_view> headings_;
  std::vector<std::vector<Cell>> rows_;
};

}  // namespace quillmon::web
