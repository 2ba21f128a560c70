// SPDX-License-Identifier: AGPL-3.0-or-later
// The review before writing: the list of found items with their ticks, per-kind all/none, the
// preview, masking a selection by hand, and what "写入" hands on: exactly the ticked spans.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTextEdit>
#include <memory>

#include "documents/text_mask.h"
#include "gui/qt_text.h"
#include "gui/review_dialog.h"
#include "gui_test_support.h"

using namespace velmora::gui;
using namespace velmora::gui::test;
using velmora::MaskSpan;

namespace {

// «原告张三，电话13812345678，住址北京市朝阳区建国路88号。» and a second piece with an amount
// that the address rule takes (a false positive the review lets the clerk keep).
std::vector<ReviewFile> sample() {
  ReviewPiece first{"第 1 段",
                    U"原告张三，电话13812345678，住址北京市朝阳区建国路88号。",
                    {{2, 4, U"张*", "name"},
                     {7, 18, U"138******78", "phone"},
                     {21, 33, U"北京市朝阳区建国路**号", "address"}}};
  ReviewPiece second{"第 2 段",
                     U"本金200000元，另一电话13912345678。",
                     {{2, 9, U"*******", "address"}, {14, 25, U"139******78", "phone"}}};
  return {{"起诉状.docx", {first, second}}, {"空.txt", {{"第 1 段", U"没有内容", {}}}}};
}

// What "写入" would write for a piece: its original with exactly the ticked spans replaced.
std::u32string written(ReviewDialog& dialog, std::size_t file, std::size_t piece) {
  return velmora::apply_spans(dialog.model().files()[file].pieces[piece].text,
                              dialog.ticked_spans()[file][piece]);
}

}  // namespace

class ReviewDialogTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    dialog_ = std::make_unique<ReviewDialog>(sample());
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
  }
  void cleanup() {
    cancel_modal_answers();
    dialog_.reset();
  }

  void everyFoundItemIsListedTickedWithItsKindTextContextAndPlace() {
    ReviewModel& model = dialog_->model();
    QCOMPARE(model.rowCount(), 5);
    const auto cell = [&](int row, int column) {
      return model.index(row, column).data().toString();
    };
    QCOMPARE(cell(0, ReviewModel::kKind), QString("人名"));
    QCOMPARE(cell(0, ReviewModel::kText), QString("张三"));
    QCOMPARE(cell(0, ReviewModel::kContext), QString("原告【张三】，电话13812"));
    QCOMPARE(cell(0, ReviewModel::kPlace), QString("第 1 段"));
    QCOMPARE(cell(0, ReviewModel::kFile), QString("起诉状.docx"));
    QCOMPARE(cell(1, ReviewModel::kKind), QString("手机号"));
    QCOMPARE(cell(2, ReviewModel::kKind), QString("地址"));
    QCOMPARE(cell(3, ReviewModel::kText), QString("200000元"));
    for (int row = 0; row < model.rowCount(); ++row) {
      QCOMPARE(model.index(row, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    }
    // Everything ticked: written as the masking would have written it.
    QCOMPARE(written(*dialog_, 0, 0),
             std::u32string(U"原告张*，电话138******78，住址北京市朝阳区建国路**号。"));
    QCOMPARE(written(*dialog_, 1, 0), std::u32string(U"没有内容"));
  }

  void anUntickedItemIsWrittenAsItStood() {
    // The false positive: the amount stays.
    QVERIFY(
        dialog_->model().setData(dialog_->model().index(3, 0), Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(written(*dialog_, 0, 1), std::u32string(U"本金200000元，另一电话139******78。"));
    QCOMPARE(written(*dialog_, 0, 0),
             std::u32string(U"原告张*，电话138******78，住址北京市朝阳区建国路**号。"));
  }

  void allOrNoneOfAKind() {
    auto* kinds = find<QComboBox>(dialog_.get(), "review_kind_combo");
    QStringList labels;
    for (int i = 0; i < kinds->count(); ++i) labels << kinds->itemText(i);
    QCOMPARE(labels, (QStringList{"人名", "手机号", "地址"}));
    kinds->setCurrentIndex(1);
    find<QPushButton>(dialog_.get(), "cancel_kind_btn")->click();
    QCOMPARE(written(*dialog_, 0, 0),
             std::u32string(U"原告张*，电话13812345678，住址北京市朝阳区建国路**号。"));
    QCOMPARE(written(*dialog_, 0, 1), std::u32string(U"本金*******，另一电话13912345678。"));
    find<QPushButton>(dialog_.get(), "confirm_kind_btn")->click();
    QCOMPARE(written(*dialog_, 0, 1), std::u32string(U"本金*******，另一电话139******78。"));
  }

  void thePreviewShowsThePieceWithItsTickedSpansHighlighted() {
    auto* table = find<QTableView>(dialog_.get(), "review_table");
    auto* preview = find<QTextEdit>(dialog_.get(), "review_preview");
    QCOMPARE(preview->toPlainText(),
             QString("原告张三，电话13812345678，住址北京市朝阳区建国路88号。"));
    QCOMPARE(preview->extraSelections().size(), 3);
    table->selectRow(4);
    QCOMPARE(preview->toPlainText(), QString("本金200000元，另一电话13912345678。"));
    QCOMPARE(preview->extraSelections().size(), 2);
    dialog_->model().set_ticked(3, false);
    QCOMPARE(preview->extraSelections().size(), 1);  // only the current row's, ticked
    QCOMPARE(preview->extraSelections().first().cursor.selectedText(), QString("13912345678"));
  }

  void aSelectionMaskedByHandIsAddedTickedAndWritten() {
    auto* preview = find<QTextEdit>(dialog_.get(), "review_preview");
    // «原告» was missed: select it and mask it.
    QTextCursor cursor(preview->document());
    cursor.setPosition(0);
    cursor.setPosition(2, QTextCursor::KeepAnchor);
    preview->setTextCursor(cursor);
    find<QPushButton>(dialog_.get(), "mask_selection_btn")->click();
    ReviewModel& model = dialog_->model();
    QCOMPARE(model.rowCount(), 6);
    QCOMPARE(model.index(5, ReviewModel::kKind).data().toString(), QString("手动添加"));
    QCOMPARE(model.index(5, ReviewModel::kText).data().toString(), QString("原告"));
    QCOMPARE(written(*dialog_, 0, 0),
             std::u32string(U"**张*，电话138******78，住址北京市朝阳区建国路**号。"));

    // A selection over an item already found is refused, with a word why.
    preview->selectAll();
    BoxRecord box;
    answer_next_box(box, {}, dialog_.get());
    find<QPushButton>(dialog_.get(), "mask_selection_btn")->click();
    QVERIFY(box.seen);
    QCOMPARE(box.title, QString("提示"));
    QCOMPARE(model.rowCount(), 6);
  }

  // "加入白名单" and "加入敏感词" announce the entry; the list waits until the spans found again
  // come in.
  void aWhitelistTermOrWordIsAnnouncedAndTheListWaitsForTheSpansFoundAgain() {
    QSignalSpy term(dialog_.get(), &ReviewDialog::whitelist_term_added);
    find<QPushButton>(dialog_.get(), "add_whitelist_btn")->click();
    QCOMPARE(term.size(), 1);
    QCOMPARE(term.first().first().toString(), QString("张三"));

    auto* preview = find<QTextEdit>(dialog_.get(), "review_preview");
    QTextCursor cursor(preview->document());
    cursor.setPosition(0);
    cursor.setPosition(1, QTextCursor::KeepAnchor);  // «原»
    preview->setTextCursor(cursor);
    QSignalSpy word(dialog_.get(), &ReviewDialog::word_added);
    find<QPushButton>(dialog_.get(), "add_word_btn")->click();
    QCOMPARE(word.size(), 1);
    QCOMPARE(word.first().first().toString(), QString("原"));
    // The dialog itself changes nothing: the owner finds the spans again.
    QCOMPARE(dialog_->model().rowCount(), 5);

    dialog_->set_refinding("正在重新查找");
    QVERIFY(dialog_->refinding());
    QVERIFY(!find<QPushButton>(dialog_.get(), "review_write_btn")->isEnabled());
    QVERIFY(!find<QTableView>(dialog_.get(), "review_table")->isEnabled());
    std::vector<ReviewFile> again = sample();
    again[0].pieces[0].spans.erase(again[0].pieces[0].spans.begin());  // 张三 is whitelisted
    dialog_->replace_found(again);
    QVERIFY(!dialog_->refinding());
    QVERIFY(find<QPushButton>(dialog_.get(), "review_write_btn")->isEnabled());
    QCOMPARE(dialog_->model().rowCount(), 4);
    QCOMPARE(written(*dialog_, 0, 0),
             std::u32string(U"原告张三，电话138******78，住址北京市朝阳区建国路**号。"));
  }

  // What the reviewer decided stays where it still applies when the spans are found again.
  void findingAgainKeepsTheReviewersTicksAndHandMaskedSpans_data() {
    QTest::addColumn<bool>("same_text");
    QTest::newRow("same text") << true;
    QTest::newRow("text changed") << false;
  }
  void findingAgainKeepsTheReviewersTicksAndHandMaskedSpans() {
    QFETCH(bool, same_text);
    ReviewModel& model = dialog_->model();
    model.set_ticked(1, false);                         // 13812345678 in piece 1: kept as is
    model.set_ticked(3, false);                         // «200000元»: a false positive
    QVERIFY(model.add_manual_span(0, 0, 0, 2) >= 0);    // «原告» by hand
    QVERIFY(model.add_manual_span(0, 1, 25, 26) >= 0);  // «。» by hand
    std::vector<ReviewFile> again = sample();
    // Found now: the word «告张» (overlapping the hand-masked «原告» and the name), and the
    // second piece's phone number no longer.
    auto& first = again[0].pieces[0].spans;
    first.erase(first.begin());
    first.insert(first.begin(), MaskSpan{1, 3, U"***", "word_table"});
    again[0].pieces[1].spans.pop_back();
    if (!same_text) again[0].pieces[1].text = U"本金200000元，另一电话13912345678！";
    model.replace_found(again);

    QCOMPARE(written(*dialog_, 0, 0),
             std::u32string(U"***三，电话13812345678，住址北京市朝阳区建国路**号。"));
    QCOMPARE(model.index(0, ReviewModel::kKind).data().toString(), QString("手动添加"));
    QCOMPARE(written(*dialog_, 0, 1), same_text
                                          ? std::u32string(U"本金200000元，另一电话13912345678*")
                                          : std::u32string(U"本金*******，另一电话13912345678！"));
    QCOMPARE(written(*dialog_, 1, 0), std::u32string(U"没有内容"));
  }

  // A piece in which nothing was found is reached by stepping, and a missed name in it can be
  // masked by hand; stepping stops at the first and the last piece.
  void aPieceWithoutFindingsCanBeShownAndMaskedByHand() {
    auto* place = find<QLabel>(dialog_.get(), "review_place_label");
    QCOMPARE(place->text(), QString("起诉状.docx · 第 1 段"));
    find<QPushButton>(dialog_.get(), "previous_piece_btn")->click();
    QCOMPARE(place->text(), QString("起诉状.docx · 第 1 段"));
    for (int i = 0; i < 3; ++i) find<QPushButton>(dialog_.get(), "next_piece_btn")->click();
    QCOMPARE(place->text(), QString("空.txt · 第 1 段"));
    auto* preview = find<QTextEdit>(dialog_.get(), "review_preview");
    QCOMPARE(preview->toPlainText(), QString("没有内容"));
    QTextCursor cursor(preview->document());
    cursor.setPosition(2);
    cursor.setPosition(4, QTextCursor::KeepAnchor);  // «内容»
    preview->setTextCursor(cursor);
    find<QPushButton>(dialog_.get(), "mask_selection_btn")->click();
    QCOMPARE(written(*dialog_, 1, 0), std::u32string(U"没有**"));
    // The other pieces are as they were.
    QCOMPARE(written(*dialog_, 0, 1), std::u32string(U"本金*******，另一电话139******78。"));
    find<QPushButton>(dialog_.get(), "previous_piece_btn")->click();
    QCOMPARE(place->text(), QString("起诉状.docx · 第 2 段"));
  }

  void writeAcceptsAndCancelRejects_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");
    QTest::newRow("写入") << "review_write_btn" << int(QDialog::Accepted);
    QTest::newRow("取消") << "review_cancel_btn" << int(QDialog::Rejected);
  }
  void writeAcceptsAndCancelRejects() {
    QFETCH(QString, button);
    QFETCH(int, result);
    find<QPushButton>(dialog_.get(), qPrintable(button))->click();
    QCOMPARE(dialog_->result(), result);
    QVERIFY(!dialog_->isVisible());
  }

  void aHundredThousandItemsStayUsable() {
    ReviewFile big{"大.txt", {}};
    for (int p = 0; p < 10000; ++p) {
      ReviewPiece piece{
          QString("第 %1 行").arg(p + 1), U"张三李四王五赵六孙七周八吴九郑十陈一林二", {}};
      for (std::size_t s = 0; s < 10; ++s)
        piece.spans.push_back({2 * s, 2 * s + 2, U"某*", "name"});
      big.pieces.push_back(std::move(piece));
    }
    ReviewDialog dialog({big});
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.model().rowCount(), 100000);
    auto* table = find<QTableView>(&dialog, "review_table");
    table->selectRow(99999);
    table->scrollToBottom();
    QCOMPARE(find<QTextEdit>(&dialog, "review_preview")->extraSelections().size(), 10);
    QCOMPARE(dialog.model().index(99999, ReviewModel::kPlace).data().toString(),
             QString("第 10000 行"));
    find<QComboBox>(&dialog, "review_kind_combo")->setCurrentIndex(0);
    find<QPushButton>(&dialog, "cancel_kind_btn")->click();
    QVERIFY(dialog.ticked_spans()[0][9999].empty());
  }

 private:
  std::unique_ptr<ReviewDialog> dialog_;
};

VELMORA_GUI_TEST_MAIN(ReviewDialogTest)
#include "review_dialog_test.moc"
