/*
 * Turns values into escaped cells, gathers them into rows and renders the table as HTML. A cell's
 * mark decides what happens to its row: adding the row takes the worst mark, gets an anchor from
 * the shared Findings and records a finding there. Rendering puts the same anchor on the row, so
 * that a summary can link to it. Text is escaped when a cell is built and not again on output.
 */
#include "web/html_table.h"

#include <fmt/format.h>

#include <cmath>

#include "util/ascii.h"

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
  // The three decimals guarantee a point, so trimming cannot eat the zeros of a whole number: 100
  // goes from "100.000" to "100." and then "100".
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  // Small negative values round to a signed zero: -0.0001 becomes "-0.000", which trims to "-0".
  if (text == "-0") text = "0";
  return text;
}

Mark Worse(Mark a, Mark b) {
  // Relies on Mark being declared from mildest to worst.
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
  // Stops at the last unit, so larger counts stay in PiB. 1536 is divided once and shows as "1.50
  // KiB".
  while (std::fabs(scaled) >= 1024 && unit + 1 < std::size(kUnits)) {
    scaled /= 1024;
    ++unit;
  }
  return {unit == 0 ? FormatNumber(scaled) + " B" : fmt::format("{:.2f} {}", scaled, kUnits[unit])};
}

std::string Findings::NewAnchor(std::string_view section, std::string_view key) {
  std::string base;
  for (const char c : fmt::format("{}-{}", section, key.empty() ? "row" : key)) {
    const bool plain = IsAsciiAlphanumeric(c) || c == '-' || c == '_' || c == '.';
    base += plain ? c : '_';
  }
  std::string anchor = base;
  // Different keys can clean to the same base: "a b" and "a/b" in section "dimms" become
  // "dimms-a_b" and "dimms-a_b-2".
  for (int copy = 2; anchors_.contains(anchor); ++copy) anchor = fmt::format("{}-{}", base, copy);
  anchors_.insert(anchor);
  return anchor;
}

HtmlTable::HtmlTable(std::string_view caption, std::vector<std::string_view> headings)
    : caption_(caption), headings_(std::move(headings)) {}

void HtmlTable::ReportTo(Findings& findings, std::string_view section, std::string place) {
  findings_ = &findings;
  section_ = section;
  place_ = std::move(place);
}

void HtmlTable::AddRow(std::vector<Cell> cells, std::string_view name) {
  Row row{std::move(cells), {}};
  Mark worst = Mark::None;
  for (const Cell& cell : row.cells) worst = Worse(worst, cell.mark);
  if (findings_ != nullptr && worst != Mark::None) {
    // The row is not stored yet, so its one-based number is the current size plus one.
    const std::string rowName =
        name.empty() ? fmt::format("row {}", rows_.size() + 1) : std::string(name);
    row.anchor = findings_->NewAnchor(section_, rowName);
    std::string what;
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      if (row.cells[i].mark == Mark::None) continue;
      if (!what.empty()) what += ", ";
      if (i < headings_.size()) what += http::HtmlEscape(headings_[i]) + " ";
      // The cell and its reason are HTML already; escaping them here would show entities such as
      // "&ndash;" as text.
      what += row.cells[i].html;
      if (!row.cells[i].why.empty()) what += ", " + row.cells[i].why;
    }
    findings_->Add(
        {worst, row.anchor,
         fmt::format("{} › {}: {}", http::HtmlText(place_), http::HtmlText(rowName), what)});
  }
  rows_.push_back(std::move(row));
}

std::string HtmlTable::Render() const {
  std::string html = "<table>\n";
  if (!caption_.empty()) html += fmt::format("<caption>{}</caption>\n", http::HtmlEscape(caption_));
  html += "<tr>";
  for (const auto heading : headings_)
    html += fmt::format("<th>{}</th>", http::HtmlEscape(heading));
  html += "</tr>\n";
  for (const auto& row : rows_) {
    html += row.anchor.empty() ? "<tr>" : fmt::format("<tr id=\"{}\">", row.anchor);
    for (const auto& cell : row.cells)
      html += fmt::format("<td{}>{}</td>", MarkClass(cell.mark), cell.html);
    html += "</tr>\n";
  }
  html += "</table>\n";
  return html;
}

}  // namespace quillmon::web
