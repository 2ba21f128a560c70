// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QDialog>
#include <vector>

#include "gui/review_model.h"

class QComboBox;
class QLabel;
class QTableView;
class QTextEdit;

namespace velmora::gui {

// The review before writing: every span found in a batch, each with a tick, per-kind "全部确认" /
// "全部取消", a preview of the piece with the ticked spans highlighted, "遮蔽所选" for a name the
// masking missed, then "写入" (accept: ticked_spans() is what to write) or "取消" (reject: write
// nothing).
class ReviewDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ReviewDialog(std::vector<ReviewFile> files, QWidget* parent = nullptr);

  ReviewModel& model() { return *model_; }
  // The ticked spans of each piece of each file, sorted.
  std::vector<std::vector<std::vector<MaskSpan>>> ticked_spans() const {
    return model_->ticked_spans();
  }

 public Q_SLOTS:
  // Shows the piece of `row` in the preview, its ticked spans highlighted and `row`'s own marked.
  void show_row(int row);
  // Shows a piece in the preview, also one in which nothing was found (to mask a missed name).
  void show_piece(std::size_t file, std::size_t piece);
  // "上一段" / "下一段": the piece before or after the one shown, across the files.
  void step_piece(int step);
  // Ticks or unticks every span of the kind chosen in the kind list.
  void set_chosen_kind(bool ticked);
  // Adds the preview's selection as a span masked by hand; says why when it cannot.
  void mask_selection();
  // "加入白名单" on the current entity item: announces the term (whitelist_term_added), for the
  // owner to store it and find the spans again.
  void add_current_to_whitelist();
  // "加入敏感词" on the preview's selection: announces the word (word_added), likewise.
  void add_selection_to_words();

  // While the spans are found again: the list and its actions wait, `status` says why.
  void set_refinding(const QString& status);
  // The spans found again with the changed tables, in place of the list's (see
  // ReviewModel::replace_found); the list and its actions are back.
  void replace_found(std::vector<ReviewFile> files);
  // Finding again failed: the list stays as it was, and the reviewer is told.
  void refind_failed(const QString& message);
  bool refinding() const { return refinding_; }

 Q_SIGNALS:
  // For the window to store: a term for the user whitelist, a word for the word table.
  void whitelist_term_added(const QString& term);
  void word_added(const QString& word);

 private:
  void highlight();
  void rebuild_kinds();

  ReviewModel* model_;
  QTableView* table_;
  QComboBox* kind_combo_;
  QTextEdit* preview_;
  QLabel* place_label_;
  QLabel* status_label_;
  QList<QWidget*> actions_;  // what waits while the spans are found again
  bool refinding_ = false;
  int shown_row_ = -1;  // -1: a piece was chosen by stepping, not by a row
  bool piece_shown_ = false;
  std::size_t shown_file_ = 0;
  std::size_t shown_piece_ = 0;
};

}  // namespace velmora::gui
