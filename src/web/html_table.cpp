/*
 * Builds HTML tables as strings. The cell functions format values and escape text as a cell is
 * made, HtmlTable collects the rows, and Render joins them. Render therefore inserts cell HTML as
 * it stands and escapes only the caption and headings; a Cell built by hand must be escaped
 * beforehand.
 */
#include "web/html_table.h"

#include <fmt/format.h>

#include <cmath>

#include "http/html_escape.h"

namespace quillmon::web {
namespace {

std::string_view MarkClass(Mark mark) {
  switch (mark) {
    case Mark::Warning:
      return " class=\"warn\"";
    case Mark::Critical:
      return " class=\"crit\"";
    case Mark::None:
      break;
  }
  return "";
}

}  // namespace

std::string FormatNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  std::string text = fmt::format("{:.3f}", value);
  // Three decimals guarantee a point, which stops the trimming: "100.000" becomes "100." and then
  // "100", keeping its whole zeros.
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  // Small negatives round to this: -0.0001 gives "-0.000", trimmed to "-0".
  if (text == "-0") text = "0";
  return text;
}

Mark Worse(Mark a, Mark b) {
  // Relies on Mark listing its values from mildest to worst.
  return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

Cell TextCell(std::string_view text, Mark mark) {
  return {http::HtmlText(text), mark};
}

Cell NumberCell(std::optional<double> value, std::string_view unit, Mark mark) {
  if (!value) return {"&ndash;", mark};
  std::string html = FormatNumber(*value);
  if (!unit.empty()) {
    html += ' ';
    html += http::HtmlEscape(unit);
  }
  return {std::move(html), mark};
}

Cell BytesCell(std::optional<double> bytes) {
  if (!bytes) return {"&ndash;"};
  static constexpr std::string_view kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  double scaled = *bytes;
  std::size_t unit = 0;
  // Stops at the last unit, so larger counts stay in PiB. 1536 becomes 1.50 KiB.
  while (std::fabs(scaled) >= 1024 && unit + 1 < std::size(kUnits)) {
    scaled /= 1024;
    ++unit;
  }
  return {unit == 0 ? FormatNumber(scaled) + " B" : fmt::format("{:.2f} {}", scaled, kUnits[unit])};
}

// The caption is copied but headings stay views, so their text must outlive the table.
HtmlTable::HtmlTable(std::string_view caption, std::vector<std::string_view> headings)
    : caption_(caption), headings_(std::move(headings)) {}

void HtmlTable::AddRow(std::vector<Cell> cells) {
  rows_.push_back(std::move(cells));
}

std::string HtmlTable::Render() const {
  std::string html = "<table>\n";
  if (!caption_.empty()) html += fmt::format("<caption>{}</caption>\n", http::HtmlEscape(caption_));
  html += "<tr>";
  for (const auto heading : headings_)
    html += fmt::format("<th>{}</th>", http::HtmlEscape(heading));
  html += "</tr>\n";
  for (const auto& row : rows_) {
    html += "<tr>";
    for (const auto& cell : row)
      html += fmt::format("<td{}>{}</td>", MarkClass(cell.mark), cell.html);
    html += "</tr>\n";
  }
  html += "</table>\n";
  return html;
}

}  // namespace quillmon::web
