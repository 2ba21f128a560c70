// SPDX-License-Identifier: AGPL-3.0-or-later
#include "gui/review_model.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "gui/qt_text.h"

namespace velmora::gui {
namespace {

// Code points of surrounding text shown on each side of a span.
constexpr std::size_t kContextChars = 8;

}  // namespace

// Turns the key stored in a span into the text shown. A kind without an entry is shown by its key,
// so a new one still appears in the list.
QString review_kind_label(const std::string& kind) {
  static const std::pair<std::string_view, const char*> kLabels[] = {
      {"name", "人名"},
      {"organization", "机构"},
      {"company", "公司"},
      {"government", "政府机关"},
      {"word_table", "敏感词"},
      {"email", "电子邮箱"},
      {"phone", "手机号"},
      {"bank_card", "银行卡号"},
      {"identity_card", "身份证号"},
      {"passport", "护照号"},
      {"court", "法院"},
      {"case_id", "案号"},
      {"mac_address", "MAC 地址"},
      {"address", "地址"},
      {"company_id", "统一社会信用代码"},
      {ReviewModel::kManualKind, "手动添加"},
  };
  for (const auto& [key, label] : kLabels) {
    if (key == kind) return QString::fromUtf8(label);
  }
  return utf8_to_qstring(kind);
}

// A row holds the indices of a file, a piece and a span plus the tick, not a copy of the span.
// Every span starts ticked. Pieces without spans get no row but stay in files_, where the dialog
// can still show them and add spans by hand.
ReviewModel::ReviewModel(std::vector<ReviewFile> files, QObject* parent)
    : QAbstractTableModel(parent), files_(std::move(files)) {
  for (std::size_t f = 0; f < files_.size(); ++f) {
    for (std::size_t p = 0; p < files_[f].pieces.size(); ++p) {
      for (std::size_t s = 0; s < files_[f].pieces[p].spans.size(); ++s)
        rows_.push_back({f, p, s, true});
    }
  }
}

int ReviewModel::rowCount(const QModelIndex& parent) const {
  // A table has no child items, so a valid parent gets zero.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ReviewModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

// The row must lie in 0..rowCount()-1; it is not checked here. The reference points into the
// piece's span vector, so it must not be kept across add_span() or replace_found().
const MaskSpan& ReviewModel::span_of(int row) const {
  const Row& r = rows_[row];
  return files_[r.file].pieces[r.piece].spans[r.span];
}

QString ReviewModel::context_of(const Row& row) const {
  const std::u32string& text = files_[row.file].pieces[row.piece].text;
  const MaskSpan& span = files_[row.file].pieces[row.piece].spans[row.span];
  // The positions are unsigned, so a start near the beginning is caught before subtracting. A span
  // 20..22 in a text of 25 gets the context 12..25; one starting at 3 gets it from 0.
  const std::size_t from = span.start > kContextChars ? span.start - kContextChars : 0;
  const std::size_t to = std::min(text.size(), span.end + kContextChars);
  QString context =
      to_qstring(std::u32string_view(text).substr(from, span.start - from)) + "【" +
      to_qstring(std::u32string_view(text).substr(span.start, span.end - span.start)) + "】" +
      to_qstring(std::u32string_view(text).substr(span.end, to - span.end));
  // Keeps the context on a single line in its table row.
  context.replace('\n', ' ');
  return context;
}

QVariant ReviewModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& row = rows_[index.row()];
  const MaskSpan& span = span_of(index.row());
  // Only the kind column carries a check box; the other columns return an empty value for this
  // role. The tooltip repeats the cell's text, so content cut off by a narrow column can still be
  // read.
  if (role == Qt::CheckStateRole && index.column() == kKind)
    return row.ticked ? Qt::Checked : Qt::Unchecked;
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  const std::u32string& text = files_[row.file].pieces[row.piece].text;
  switch (index.column()) {
    case kKind:
      return review_kind_label(span.kind);
    case kText:
      return to_qstring(std::u32string_view(text).substr(span.start, span.end - span.start));
    case kContext:
      return context_of(row);
    case kPlace:
      return files_[row.file].pieces[row.piece].place;
    case kFile:
      return files_[row.file].name;
    default:
      return {};
  }
}

QVariant ReviewModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // Looked up by column number, so the order here has to follow the column constants.
  static const char* const kHeaders[] = {"类别", "内容", "上下文", "位置", "文件"};
  return section >= 0 && section < kColumns ? QString(kHeaders[section]) : QVariant();
}

Qt::ItemFlags ReviewModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (index.column() == kKind) f |= Qt::ItemIsUserCheckable;
  return f;
}

// Called by the view when a check box is clicked. Only the tick can be edited; the text cells
// refuse every change.
bool ReviewModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.column() != kKind || role != Qt::CheckStateRole) return false;
  set_ticked(index.row(), value.toInt() == Qt::Checked);
  return true;
}

void ReviewModel::set_ticked(int row, bool ticked) {
  // An unchanged tick sends no signal, which spares the dialog a needless repaint of the preview.
  if (rows_[row].ticked == ticked) return;
  rows_[row].ticked = ticked;
  const QModelIndex cell = index(row, kKind);
  Q_EMIT dataChanged(cell, cell, {Qt::CheckStateRole});
}

// Lists each kind once, in the order of first appearance in the rows; the set only remembers which
// were seen.
std::vector<std::string> ReviewModel::kinds() const {
  std::vector<std::string> found;
  std::set<std::string> seen;
  for (int row = 0; row < rowCount(); ++row) {
    const std::string& kind = span_of(row).kind;
    if (seen.insert(kind).second) found.push_back(kind);
  }
  return found;
}

// Sets the ticks directly instead of through set_ticked(), so that one signal covers the whole
// column. A signal per row would make the dialog go through all rows again for each of them.
void ReviewModel::set_kind_ticked(const std::string& kind, bool ticked) {
  for (int row = 0; row < rowCount(); ++row) {
    if (span_of(row).kind == kind) rows_[row].ticked = ticked;
  }
  // With no rows there is no valid index to report.
  if (rowCount()) Q_EMIT dataChanged(index(0, kKind), index(rowCount() - 1, kKind));
}

// The file and piece indices must be valid; add_manual_span() checks them first. An empty span or
// one past the end of the text is refused.
bool ReviewModel::add_span(std::size_t file, std::size_t piece, MaskSpan span) {
  ReviewPiece& target = files_[file].pieces[piece];
  if (span.start >= span.end || span.end > target.text.size()) return false;
  for (const MaskSpan& found : target.spans) {
    // Ends are exclusive, so spans may touch but not overlap: beside a found 5..8, a new 8..10 is
    // accepted and 7..9 refused.
    if (span.start < found.end && found.start < span.end) return false;
  }
  // Appended, not inserted in order: the rows keep their indices; ticked_spans() sorts.
  target.spans.push_back(std::move(span));
  const int row = rowCount();
  // Views must be told before rows_ grows, because rowCount() reads its size.
  beginInsertRows({}, row, row);
  rows_.push_back({file, piece, target.spans.size() - 1, true});
  endInsertRows();
  return true;
}

int ReviewModel::add_manual_span(std::size_t file, std::size_t piece, std::size_t start,
                                 std::size_t end) {
  // The order of start and end is checked before the replacement is built, since the unsigned
  // difference would otherwise wrap to a huge length.
  if (file >= files_.size() || piece >= files_[file].pieces.size() || start >= end) return -1;
  const bool added =
      add_span(file, piece, {start, end, std::u32string(end - start, U'*'), kManualKind});
  // A new span is appended, so its row is the last one.
  return added ? rowCount() - 1 : -1;
}

bool ReviewModel::is_entity_kind(const std::string& kind) {
  return kind == "name" || kind == "organization" || kind == "company" || kind == "government";
}

// Takes over a new search result while keeping the reviewer's decisions. They are matched by file
// index, piece index and equal text, because a position means nothing in a different text. Where
// the text differs, the new spans all start ticked and the old decisions are dropped.
void ReviewModel::replace_found(std::vector<ReviewFile> files) {
  // What the reviewer decided, per file and piece: the spans masked by hand with their ticks,
  // and the places of found spans they unticked.
  struct Decisions {
    std::vector<std::pair<MaskSpan, bool>> manual;
    std::set<std::tuple<std::size_t, std::size_t, std::string>> unticked;
  };
  std::vector<std::vector<Decisions>> decided(files_.size());
  for (std::size_t f = 0; f < files_.size(); ++f) decided[f].resize(files_[f].pieces.size());
  for (const Row& row : rows_) {
    const MaskSpan& span = files_[row.file].pieces[row.piece].spans[row.span];
    Decisions& d = decided[row.file][row.piece];
    if (span.kind == kManualKind) {
      d.manual.emplace_back(span, row.ticked);
    } else if (!row.ticked) {
      // The kind is part of the key, so a span found again at the same place under another kind
      // counts as new and starts ticked.
      d.unticked.emplace(span.start, span.end, span.kind);
    }
  }

  std::vector<Row> rows;
  for (std::size_t f = 0; f < files.size(); ++f) {
    for (std::size_t p = 0; p < files[f].pieces.size(); ++p) {
      ReviewPiece& piece = files[f].pieces[p];
      // The bounds are tested before the text is compared, and they also protect the access to
      // decided[f][p] below.
      const bool same = f < files_.size() && p < files_[f].pieces.size() &&
                        files_[f].pieces[p].text == piece.text;
      if (!same) {
        for (std::size_t s = 0; s < piece.spans.size(); ++s) rows.push_back({f, p, s, true});
        continue;
      }
      const Decisions& d = decided[f][p];
      // Every span with its tick, in order of start; a span masked by hand swallows the found
      // spans it overlaps (and they it), the union masked by hand.
      std::vector<std::pair<MaskSpan, bool>> all;
      for (const MaskSpan& span : piece.spans)
        all.emplace_back(span, !d.unticked.contains({span.start, span.end, span.kind}));
      all.insert(all.end(), d.manual.begin(), d.manual.end());
      // A stable sort keeps a found span ahead of a manual one with the same start, as they were
      // appended in that order.
      std::stable_sort(all.begin(), all.end(),
                       [](const auto& a, const auto& b) { return a.first.start < b.first.start; });
      std::vector<std::pair<MaskSpan, bool>> merged;
      for (auto& [span, ticked] : all) {
        // Joined only if they really overlap and at least one was masked by hand; two found spans
        // are left as they are. Found 2..5 and manual 4..7 become manual 2..7 with five asterisks.
        // A found 6..9 then overlaps the union and widens it to 2..9 with seven.
        if (!merged.empty() && span.start < merged.back().first.end &&
            (span.kind == kManualKind || merged.back().first.kind == kManualKind)) {
          MaskSpan& into = merged.back().first;
          into.end = std::max(into.end, span.end);
          into.kind = kManualKind;
          into.replacement = std::u32string(into.end - into.start, U'*');
          // The union is ticked if either part was, so overlapping an unticked span does not
          // switch off a mask added by hand.
          merged.back().second = merged.back().second || ticked;
          continue;
        }
        merged.emplace_back(std::move(span), ticked);
      }
      piece.spans.clear();
      for (auto& [span, ticked] : merged) {
        piece.spans.push_back(std::move(span));
        // The index refers to the rebuilt span list, not to the one the search delivered.
        rows.push_back({f, p, piece.spans.size() - 1, ticked});
      }
    }
  }
  // The old files_ and rows_ are read up to this point, so both are replaced together at the end.
  // The reset makes views drop their indices and their current row.
  beginResetModel();
  files_ = std::move(files);
  rows_ = std::move(rows);
  endResetModel();
}

// The result has an entry for every file and piece, empty where nothing is ticked, so callers can
// index it with the same file and piece numbers as the files.
std::vector<std::vector<std::vector<MaskSpan>>> ReviewModel::ticked_spans() const {
  std::vector<std::vector<std::vector<MaskSpan>>> out(files_.size());
  for (std::size_t f = 0; f < files_.size(); ++f) out[f].resize(files_[f].pieces.size());
  for (int row = 0; row < rowCount(); ++row) {
    if (rows_[row].ticked) out[rows_[row].file][rows_[row].piece].push_back(span_of(row));
  }
  for (auto& pieces : out) {
    for (auto& spans : pieces) {
      // Spans added by hand come last in the rows, whatever their position in the text, so row
      // order is not enough.
      std::sort(spans.begin(), spans.end(),
                [](const MaskSpan& a, const MaskSpan& b) { return a.start < b.start; });
    }
  }
  return out;
}

}  // namespace velmora::gui
