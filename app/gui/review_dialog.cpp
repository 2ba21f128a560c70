// SPDX-License-Identifier: AGPL-3.0-or-later
#include "gui/review_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTextEdit>
#include <QVBoxLayout>

#include "gui/qt_text.h"

namespace velmora::gui {
namespace {

// The preview counts UTF-16 units, the spans code points.
int utf16_position(const std::u32string& text, std::size_t code_points) {
  // A character outside the basic plane takes two UTF-16 units but one code point, so a span after
  // it sits further along in the preview. In "😀张三" the name starts at code point 1 and at UTF-16
  // position 2. Converting the prefix and taking its length gives that offset; a count past the
  // end gives the length of the whole text.
  return static_cast<int>(to_qstring(std::u32string_view(text).substr(0, code_points)).size());
}

// The way back, for a selection made in the preview: the units before the position are decoded and
// counted as code points, so 2 in "😀张三" becomes 1.
std::size_t code_point_position(const QString& text, int utf16) {
  return static_cast<std::size_t>(text.left(utf16).toUcs4().size());
}

// Builds one coloured range, to be handed to setExtraSelections(). Such ranges are painted over
// the text without changing the document or the user's own selection.
QTextEdit::ExtraSelection marked(QTextEdit* edit, int from, int to, const QColor& colour) {
  QTextEdit::ExtraSelection selection;
  selection.cursor = QTextCursor(edit->document());
  // The first call moves cursor and anchor together; the second leaves the anchor behind, which
  // makes from..to the selection.
  selection.cursor.setPosition(from);
  selection.cursor.setPosition(to, QTextCursor::KeepAnchor);
  selection.format.setBackground(colour);
  return selection;
}

}  // namespace

// The model is created in the initialiser list because the kind list and the table below read it.
// The first row is selected last of all, since that runs show_row(), which needs the preview, the
// place label and the connections to be in place.
ReviewDialog::ReviewDialog(std::vector<ReviewFile> files, QWidget* parent)
    : QDialog(parent), model_(new ReviewModel(std::move(files), this)) {
  setWindowTitle("处理前逐项确认");
  setObjectName("review_dialog");
  resize(960, 640);
  auto* layout = new QVBoxLayout(this);
  auto* hint = new QLabel(
      "勾选的内容会被遮蔽，取消勾选的保持原样。在右侧预览中选中文字后点击“遮蔽所选”可补充遮蔽"
      "遗漏的内容。确认无误后点击“写入”。");
  hint->setWordWrap(true);
  layout->addWidget(hint);

  auto* kind_row = new QHBoxLayout;
  kind_row->addWidget(new QLabel("类别："));
  kind_combo_ = new QComboBox;
  kind_combo_->setObjectName("review_kind_combo");
  // Needs both the model and the combo box just created; the same call refreshes the list after
  // spans are found again.
  rebuild_kinds();
  kind_row->addWidget(kind_combo_);
  auto* confirm_kind = new QPushButton("全部确认");
  confirm_kind->setObjectName("confirm_kind_btn");
  connect(confirm_kind, &QPushButton::clicked, this, [this] { set_chosen_kind(true); });
  auto* cancel_kind = new QPushButton("全部取消");
  cancel_kind->setObjectName("cancel_kind_btn");
  connect(cancel_kind, &QPushButton::clicked, this, [this] { set_chosen_kind(false); });
  kind_row->addWidget(confirm_kind);
  kind_row->addWidget(cancel_kind);
  kind_row->addStretch();
  layout->addLayout(kind_row);

  auto* splitter = new QSplitter;
  table_ = new QTableView;
  table_->setObjectName("review_table");
  table_->setModel(model_);
  // A click on a cell of whichever column picks its whole row, and a single row at a time, so
  // there is one current span to show in the preview.
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Rows of one height, so that a long batch needs no measuring of every row.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setColumnWidth(ReviewModel::kText, 150);
  table_->setColumnWidth(ReviewModel::kContext, 240);
  splitter->addWidget(table_);

  auto* preview_side = new QWidget;
  auto* preview_layout = new QVBoxLayout(preview_side);
  preview_layout->setContentsMargins(0, 0, 0, 0);
  auto* place_row = new QHBoxLayout;
  place_label_ = new QLabel;
  place_label_->setObjectName("review_place_label");
  place_row->addWidget(place_label_, 1);
  auto* previous = new QPushButton("上一段");
  previous->setObjectName("previous_piece_btn");
  previous->setToolTip("显示前一段文字（也包括没有找到任何内容的段落）");
  connect(previous, &QPushButton::clicked, this, [this] { step_piece(-1); });
  auto* next = new QPushButton("下一段");
  next->setObjectName("next_piece_btn");
  next->setToolTip("显示后一段文字（也包括没有找到任何内容的段落）");
  connect(next, &QPushButton::clicked, this, [this] { step_piece(1); });
  place_row->addWidget(previous);
  place_row->addWidget(next);
  preview_layout->addLayout(place_row);
  preview_ = new QTextEdit;
  preview_->setObjectName("review_preview");
  // The text must stay as loaded, because the spans are positions in it. A read-only editor still
  // lets text be selected with the mouse, which "遮蔽所选" and "加入敏感词" depend on.
  preview_->setReadOnly(true);
  preview_layout->addWidget(preview_);
  auto* mask_button = new QPushButton("遮蔽所选");
  mask_button->setObjectName("mask_selection_btn");
  connect(mask_button, &QPushButton::clicked, this, &ReviewDialog::mask_selection);
  auto* word_button = new QPushButton("加入敏感词");
  word_button->setObjectName("add_word_btn");
  word_button->setToolTip("把所选文字加入敏感词表，并在所有文件中遮蔽它");
  connect(word_button, &QPushButton::clicked, this, &ReviewDialog::add_selection_to_words);
  auto* whitelist_button = new QPushButton("加入白名单");
  whitelist_button->setObjectName("add_whitelist_btn");
  whitelist_button->setToolTip("把当前的人名或机构名加入白名单，所有同名项不再遮蔽");
  connect(whitelist_button, &QPushButton::clicked, this, &ReviewDialog::add_current_to_whitelist);
  auto* preview_buttons = new QHBoxLayout;
  preview_buttons->addStretch();
  preview_buttons->addWidget(whitelist_button);
  preview_buttons->addWidget(word_button);
  preview_buttons->addWidget(mask_button);
  preview_layout->addLayout(preview_buttons);
  splitter->addWidget(preview_side);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);
  layout->addWidget(splitter, 1);

  status_label_ = new QLabel;
  status_label_->setObjectName("review_status_label");
  status_label_->setWordWrap(true);
  // Takes no room until set_refinding() first shows it; from then on it stays, and later outcomes
  // just change its text.
  status_label_->hide();
  layout->addWidget(status_label_);

  auto* buttons = new QDialogButtonBox;
  QPushButton* write = buttons->addButton("写入", QDialogButtonBox::AcceptRole);
  write->setObjectName("review_write_btn");
  // These are switched off while the spans are found again. "写入" is among them so that a list made
  // with the old tables cannot be accepted meanwhile. "取消" is created after the list and left out
  // of it, so the reviewer can still leave during the wait.
  actions_ = {kind_combo_, confirm_kind, cancel_kind, table_,           previous,
              next,        mask_button,  word_button, whitelist_button, write};
  QPushButton* cancel = buttons->addButton("取消", QDialogButtonBox::RejectRole);
  cancel->setObjectName("review_cancel_btn");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  // Has to follow setModel(), which gives the table the selection model connected here. Keyboard
  // moves and selectRow() come through this signal as well as clicks.
  connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { show_row(current.row()); });
  // A tick changed in the table or for a whole kind reaches the preview this way, so the code that
  // sets ticks need not call highlight() itself.
  connect(model_, &QAbstractItemModel::dataChanged, this, [this] { highlight(); });
  if (model_->rowCount()) {
    table_->selectRow(0);
  } else {
    step_piece(1);  // nothing found: the first piece, where a missed name can be masked by hand
  }
}

// Refills the list from the model and keeps the reviewer's choice. The choice is remembered by its
// key, not its position, since kinds can appear, vanish or change order when the spans are found
// again.
void ReviewDialog::rebuild_kinds() {
  // Must be read before clear(), which drops it.
  const QString chosen = kind_combo_->currentData().toString();
  kind_combo_->clear();
  for (const std::string& kind : model_->kinds())
    kind_combo_->addItem(review_kind_label(kind), utf8_to_qstring(kind));
  // If the chosen kind is gone, the first entry, made current when the empty list was filled,
  // stays chosen.
  if (const int at = kind_combo_->findData(chosen); at >= 0) kind_combo_->setCurrentIndex(at);
}

// May be called repeatedly during one search, for instance once per file to report progress.
// replace_found() or refind_failed() ends the wait.
void ReviewDialog::set_refinding(const QString& status) {
  refinding_ = true;
  for (QWidget* action : actions_) action->setEnabled(false);
  status_label_->setText(status);
  status_label_->show();
}

void ReviewDialog::replace_found(std::vector<ReviewFile> files) {
  const bool had_piece = piece_shown_;
  // Kept as indices, not references, because the model is about to replace the vectors that hold
  // the pieces.
  const std::size_t file = shown_file_, piece = shown_piece_;
  model_->replace_found(std::move(files));
  rebuild_kinds();
  refinding_ = false;
  for (QWidget* action : actions_) action->setEnabled(true);
  status_label_->setText(
      QString("已按更新后的白名单和敏感词重新查找，共 %1 项。").arg(model_->rowCount()));
  // The piece in view stays in view, its text read afresh.
  piece_shown_ = false;
  // Row numbers belong to the old list; the same span may now stand in another row.
  shown_row_ = -1;
  const std::vector<ReviewFile>& now = model_->files();
  // The new result may hold fewer files or pieces, so the remembered place is checked before it is
  // used. Otherwise the dialog starts as it does when opened: first row, or first piece if there
  // are no rows.
  if (had_piece && file < now.size() && piece < now[file].pieces.size()) {
    show_piece(file, piece);
  } else if (model_->rowCount()) {
    table_->selectRow(0);
  } else {
    step_piece(1);
  }
}

// The model is not touched, so ticks, rows and the preview remain. The controls and the status are
// restored before the message box, which blocks until it is closed.
void ReviewDialog::refind_failed(const QString& message) {
  refinding_ = false;
  for (QWidget* action : actions_) action->setEnabled(true);
  status_label_->setText("重新查找失败，列表保持不变：" + message);
  QMessageBox::warning(this, "错误",
                       "按更新后的白名单和敏感词重新查找失败，列表保持不变（新加入的词条已保存，"
                       "下次处理时生效）。\n\n" +
                           message);
}

// Common end point of row selection and stepping. Indices out of range leave the view as it was.
void ReviewDialog::show_piece(std::size_t file, std::size_t piece) {
  const std::vector<ReviewFile>& files = model_->files();
  if (file >= files.size() || piece >= files[file].pieces.size()) return;
  // The text is loaded only when the piece changes, since setPlainText() would reset the scroll
  // position and the cursor. replace_found() clears piece_shown_ to force a reload.
  if (!piece_shown_ || file != shown_file_ || piece != shown_piece_) {
    preview_->setPlainText(to_qstring(files[file].pieces[piece].text));
  }
  piece_shown_ = true;
  shown_file_ = file;
  shown_piece_ = piece;
  // A piece shown by itself has no current span; show_row() sets its row again after this call.
  shown_row_ = -1;
  place_label_->setText(files[file].name + " · " + files[file].pieces[piece].place);
  highlight();
}

// Moves through the pieces of all files in order, skipping files without pieces, and stops at
// either end without wrapping. With files of 2, 0 and 3 pieces, a step forward from the second
// piece of the first file lands on the first piece of the third, and a step back returns there.
void ReviewDialog::step_piece(int step) {
  const std::vector<ReviewFile>& files = model_->files();
  std::size_t file = shown_file_;
  std::size_t piece = shown_piece_;
  // With nothing shown yet, either direction leads to the first piece there is; if there is none,
  // the preview stays empty.
  if (!piece_shown_) {
    // From before the first piece.
    file = 0;
    while (file < files.size() && files[file].pieces.empty()) ++file;
    if (file < files.size()) show_piece(file, 0);
    return;
  }
  if (step > 0) {
    if (piece + 1 < files[file].pieces.size()) {
      show_piece(file, piece + 1);
      return;
    }
    for (std::size_t f = file + 1; f < files.size(); ++f) {
      if (!files[f].pieces.empty()) {
        show_piece(f, 0);
        return;
      }
    }
  } else if (step < 0) {
    if (piece > 0) {
      show_piece(file, piece - 1);
      return;
    }
    // The index is unsigned, so it is tested before being lowered: from file 2 the loop visits 1
    // and 0, and from file 0 it ends at once.
    for (std::size_t f = file; f-- > 0;) {
      if (!files[f].pieces.empty()) {
        show_piece(f, files[f].pieces.size() - 1);
        return;
      }
    }
  }
}

// The row is -1 when the table loses its current row, which is ignored here.
void ReviewDialog::show_row(int row) {
  if (row < 0 || row >= model_->rowCount()) return;
  show_piece(model_->file_of(row), model_->piece_of(row));
  // Set after show_piece(), which resets it to -1, and followed by a second highlight() so that
  // the row gets its own colour.
  shown_row_ = row;
  highlight();
  const MaskSpan& span = model_->span_of(row);
  const std::u32string& text =
      model_->files()[model_->file_of(row)].pieces[model_->piece_of(row)].text;
  QTextCursor cursor(preview_->document());
  // A bare position without a selection: it scrolls the span into view and drops text selected
  // earlier.
  cursor.setPosition(utf16_position(text, span.start));
  preview_->setTextCursor(cursor);
  preview_->ensureCursorVisible();
}

// Rebuilds the colours of the shown piece from the model. It goes through all rows because spans
// added by hand stand at the end of the table, apart from the other rows of their piece.
void ReviewDialog::highlight() {
  if (!piece_shown_) return;
  const std::size_t file = shown_file_;
  const std::size_t piece = shown_piece_;
  const std::u32string& text = model_->files()[file].pieces[piece].text;
  QList<QTextEdit::ExtraSelection> selections;
  for (int row = 0; row < model_->rowCount(); ++row) {
    if (model_->file_of(row) != file || model_->piece_of(row) != piece) continue;
    const MaskSpan& span = model_->span_of(row);
    const bool current = row == shown_row_;
    // An unticked span loses its colour unless it is the current row; then it is drawn grey, so
    // the reviewer still sees where it is. The current ticked span is orange, the other ticked
    // ones yellow.
    if (!model_->ticked(row) && !current) continue;
    const QColor colour = !model_->ticked(row) ? QColor("#d5dbdb")
                          : current            ? QColor("#f5b041")
                                               : QColor("#f9e79f");
    selections << marked(preview_, utf16_position(text, span.start), utf16_position(text, span.end),
                         colour);
  }
  // Replaces the previous set as a whole, which is how old marks disappear.
  preview_->setExtraSelections(selections);
}

void ReviewDialog::set_chosen_kind(bool ticked) {
  // There is no current entry when the kind list is empty.
  if (kind_combo_->currentIndex() < 0) return;
  model_->set_kind_ticked(to_utf8(kind_combo_->currentData().toString()), ticked);
}

// The row stays -1 when no piece is shown, when nothing is selected, or when the model refuses the
// span, so one message serves all three.
void ReviewDialog::mask_selection() {
  const QTextCursor cursor = preview_->textCursor();
  int row = -1;
  if (piece_shown_ && cursor.hasSelection()) {
    const QString shown = preview_->toPlainText();
    row = model_->add_manual_span(shown_file_, shown_piece_,
                                  code_point_position(shown, cursor.selectionStart()),
                                  code_point_position(shown, cursor.selectionEnd()));
  }
  if (row < 0) {
    QMessageBox::warning(this, "提示",
                         "请先在预览中选中要遮蔽的文字；所选文字不能与已找到的内容重叠。");
    return;
  }
  // Selecting the new row runs show_row(), which also colours the new span; inserting a row does
  // not emit dataChanged. The row is the last one, so the table has to scroll to it.
  table_->selectRow(row);
  table_->scrollTo(model_->index(row, 0));
}

}  // namespace velmora::gui

namespace velmora::gui {

// Works on the row last shown, not on the preview's selection. After stepping to a piece there is
// no such row, and the first test keeps span_of() from being called with -1.
void ReviewDialog::add_current_to_whitelist() {
  if (shown_row_ < 0 || !ReviewModel::is_entity_kind(model_->span_of(shown_row_).kind)) {
    QMessageBox::warning(this, "提示", "请先在列表中选择一个人名、机构、公司或政府机关。");
    return;
  }
  const QString term = model_->index(shown_row_, ReviewModel::kText).data().toString();
  // The list is not changed here: the receiver stores the term and hands back new spans through
  // replace_found().
  Q_EMIT whitelist_term_added(term);
}

// Unlike mask_selection(), this accepts text that overlaps a found span, since no span is added
// here. Trimming serves only to refuse a blank selection.
void ReviewDialog::add_selection_to_words() {
  const QString word = preview_->textCursor().selectedText();
  if (word.trimmed().isEmpty()) {
    QMessageBox::warning(this, "提示", "请先在预览中选中要加入敏感词表的文字。");
    return;
  }
  Q_EMIT word_added(word);
}

}  // namespace velmora::gui
