// SPDX-License-Identifier: AGPL-3.0-or-later
// The review before writing in the window: a run that found what it would mask shows it in the
// review dialog; "写入" starts the run that writes each file with exactly the spans kept, "取消"
// ends the run with nothing written.
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QTableWidget>
#include <exception>
#include <memory>
#include <vector>

#include "common/logger.h"
#include "gui/exception_hook.h"
#include "gui/main_window.h"
#include "gui/qt_text.h"
#include "gui/review_dialog.h"
#include "gui/word_table.h"
#include "gui/worker_thread.h"
#include "redaction/review_run.h"

namespace velmora::gui {
namespace {

// The part of a document a piece comes from, as the review names it; empty for the body.
QString part_label(const std::string& part) {
  static const std::pair<const char*, const char*> kParts[] = {
      {"body", ""},         {"table", "表格"},
      {"header", "页眉"},   {"footer", "页脚"},
      {"footnote", "脚注"}, {"endnote", "尾注"},
      {"comment", "批注"},  {"text_box", "文本框"},
      {"author", "作者"},   {"document", "页面之外的文字（文档信息、书签等）"}};
  for (const auto& [key, label] : kParts) {
    if (part == key) return QString::fromUtf8(label);
  }
  return "其他位置";
}

// Where a piece stands in its document: a .txt gives one piece per line; a PDF's writer names
// the page, a .docx's the part and the paragraph in it. A piece whose writer said nothing is
// counted among the file's texts.
QString place_of(const std::filesystem::path& input, const FoundPiece& piece, std::size_t index) {
  const QString suffix = QFileInfo(path_to_qstring(input)).suffix().toLower();
  if (suffix == "txt") return QString("第 %1 行").arg(index + 1);
  const PiecePlace& place = piece.place;
  if (place.page > 0) return QString("第 %1 页").arg(place.page);
  if (place.paragraph > 0) {
    const QString part = part_label(place.part);
    const QString paragraph = QString("第 %1 段").arg(place.paragraph);
    return part.isEmpty() ? paragraph : part + " " + paragraph;
  }
  if (!place.part.empty()) return part_label(place.part);
  return QString("第 %1 段文字").arg(index + 1);
}

std::vector<ReviewFile> review_files(const FoundSpans& found) {
  std::vector<ReviewFile> files;
  for (const FoundFile& file : found.files) {
    ReviewFile review{path_to_qstring(file.plan.input.filename()), {}};
    for (std::size_t i = 0; i < file.pieces.size(); ++i) {
      review.pieces.push_back({place_of(file.plan.input, file.pieces[i], i), file.pieces[i].text,
                               file.pieces[i].spans});
    }
    files.push_back(std::move(review));
  }
  return files;
}

}  // namespace

void MainWindow::end_run(const QString& status) {
  run_active_ = false;
  file_in_hand_.clear();
  set_run_controls_enabled(true);
  status_label->setText(status);
}

void MainWindow::on_spans_found() {
  if (!run_active_ || sender() != worker_.get()) return;
  // The finding run is over; until "写入" starts the next one, no run goes on.
  FoundSpans found = worker_->found();
  const QStringList files = worker_->input_files();
  const QString output_dir = worker_->output_dir();
  const ProcessOptions options = worker_->options();
  end_run("请逐项确认要遮蔽的内容");

  ReviewDialog dialog(review_files(found), this);
  // A term for the whitelist or a word for the table changes what the pipeline masks: the spans
  // of every file are found again with the changed tables, on a thread of their own, so that the
  // list is what a run with them would mask.
  std::unique_ptr<WorkerThread> refinder;
  const auto find_again = [&] {
    if (refinder) {
      refinder->request_stop();
      refinder->wait();
    }
    logger().info("Finding what to mask again with the changed word table and whitelist");
    refinder = std::make_unique<WorkerThread>(*filter_, files, output_dir, options,
                                              WorkerThread::Review{.find_only = true});
    WorkerThread* finder = refinder.get();
    connect(finder, &WorkerThread::file_started, &dialog,
            [&dialog](int index, int count, const QString& name) {
              dialog.set_refinding(
                  QString("正在按更新后的白名单和敏感词重新查找（%1/%2）：%3，请稍候...")
                      .arg(index)
                      .arg(count)
                      .arg(name));
            });
    connect(finder, &WorkerThread::spans_found, &dialog, [&, finder] {
      if (finder != refinder.get()) return;
      found = finder->found();
      dialog.replace_found(review_files(found));
    });
    connect(finder, &WorkerThread::error, &dialog, [&, finder](const QString& message) {
      if (finder != refinder.get()) return;
      dialog.refind_failed(message);
    });
    dialog.set_refinding("正在按更新后的白名单和敏感词重新查找，请稍候...");
    finder->start();
  };
  connect(&dialog, &ReviewDialog::whitelist_term_added, this, [&, this](const QString& term) {
    if (whitelist_list->findItems(term, Qt::MatchExactly).isEmpty()) whitelist_list->addItem(term);
    run_guarded([&] { filter_->whitelist_manager().add_term(to_u32(term)); });
    find_again();
  });
  connect(&dialog, &ReviewDialog::word_added, this, [&, this](const QString& word) {
    const int row = sensitive_words_table->rowCount();
    sensitive_words_table->insertRow(row);
    sensitive_words_table->setItem(row, 0, new QTableWidgetItem(word));
    sensitive_words_table->setItem(row, 1, new QTableWidgetItem("***"));
    run_guarded([&] { filter_->update_sensitive_words(collect_word_map(*sensitive_words_table)); });
    find_again();
  });
  const int answer = dialog.exec();
  if (refinder) {
    refinder->request_stop();
    refinder->wait();
  }
  if (answer != QDialog::Accepted) {
    logger().info("Review cancelled: nothing was written");
    end_run("已取消：没有写入任何文件");
    return;
  }

  const std::vector<std::vector<std::vector<MaskSpan>>> ticked = dialog.ticked_spans();
  auto reviewed = std::make_shared<std::vector<ReviewedFile>>();
  for (std::size_t f = 0; f < found.files.size(); ++f) {
    const FoundFile& file = found.files[f];
    ReviewedFile kept{file.plan.input, {}, file.dropped_passes};
    for (std::size_t p = 0; p < file.pieces.size(); ++p) {
      kept.pieces.push_back({file.pieces[p].text, ticked[f][p], file.pieces[p].place});
    }
    reviewed->push_back(std::move(kept));
  }
  set_run_controls_enabled(false);
  status_label->setText("正在写入确认后的文件，请稍候...");
  run_summary_.clear();
  worker_->wait();
  start_worker(files, output_dir, options, {.reviewed = std::move(reviewed)});
}

}  // namespace velmora::gui
