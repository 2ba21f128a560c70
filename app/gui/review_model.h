// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <string>
#include <vector>

#include "documents/text_mask.h"

namespace velmora::gui {

// One piece of text of a document (a line, a paragraph, a page) as the review sees it: where it
// is, its original text and the spans the masking found in it (sorted, not overlapping).
struct ReviewPiece {
  QString place;  // "第 3 段", "第 2 页"
  std::u32string text;
  std::vector<MaskSpan> spans;
};

// A document under review, its pieces in document order.
struct ReviewFile {
  QString name;
  std::vector<ReviewPiece> pieces;
};

// The kind of a span as the review names it ("人名", "手机号", ...); the engine's name when it
// has none.
QString review_kind_label(const std::string& kind);

// Every span of every file as one row, each with a tick (ticked: masked). Columns: the tick with
// the kind, the text, a little context, the place, the file. Rows are found by index alone, so a
// batch of 100,000 spans costs one small record per row.
class ReviewModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kKind, kText, kContext, kPlace, kFile, kColumns };
  // The kind a span added by hand has.
  static constexpr const char* kManualKind = "manual";

  explicit ReviewModel(std::vector<ReviewFile> files, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  const std::vector<ReviewFile>& files() const { return files_; }
  // The file and piece of a row.
  std::size_t file_of(int row) const { return rows_[row].file; }
  std::size_t piece_of(int row) const { return rows_[row].piece; }
  const MaskSpan& span_of(int row) const;
  bool ticked(int row) const { return rows_[row].ticked; }
  void set_ticked(int row, bool ticked);

  // The engine names of the kinds present, in order of first appearance.
  std::vector<std::string> kinds() const;
  // Ticks, or unticks, every span of `kind`.
  void set_kind_ticked(const std::string& kind, bool ticked);

  // Adds a ticked span of [start, end) of a piece, masked with one "*" per character; returns its
  // row, or -1 when the range is empty, outside the piece or overlaps a span already found.
  int add_manual_span(std::size_t file, std::size_t piece, std::size_t start, std::size_t end);

  // A name, organization, company or government body: what the whitelist exempts.
  static bool is_entity_kind(const std::string& kind);

  // Takes the spans found again (with changed tables) in place of the pipeline's spans of the
  // review, keeping what the reviewer decided where it still applies: a span found again at the
  // same place with the same kind keeps its tick; a span masked by hand stays, and where spans
  // found now overlap it they become one span masked by hand over all of them, so that nothing
  // either masked goes out. A piece whose text differs (or a file or piece not reviewed before)
  // takes the spans found, all ticked. `files` must hold pipeline spans only.
  void replace_found(std::vector<ReviewFile> files);

  // The ticked spans of each piece of each file: what "写入" writes.
  std::vector<std::vector<std::vector<MaskSpan>>> ticked_spans() const;

 private:
  struct Row {
    std::size_t file;
    std::size_t piece;
    std::size_t span;  // index into the piece's spans
    bool ticked = true;
  };
  QString context_of(const Row& row) const;
  bool add_span(std::size_t file, std::size_t piece, MaskSpan span);

  std::vector<ReviewFile> files_;
  std::vector<Row> rows_;
};

}  // namespace velmora::gui
