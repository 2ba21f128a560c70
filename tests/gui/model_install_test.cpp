// SPDX-License-Identifier: AGPL-3.0-or-later
// The home page without a model that masks names, and "安装模型…": a folder or archive is
// installed only after the checks of tools/download_model.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <memory>
#include <string>

#include "ai/entity.h"
#include "common/directories.h"
#include "gui/ai_status.h"
#include "gui/main_window.h"
#include "gui/model_installer.h"
#include "gui_test_support.h"

using namespace velmora::gui;
using namespace velmora::gui::test;
namespace fs = std::filesystem;

namespace {

// Drives the "安装模型…" button of a real main window and checks the message boxes, the home page and
// the files on disk. A test that installs or is refused first points the window's installer at
// temporary folders, then queues its answers to the coming dialogs, and only then clicks, because
// the click itself opens them. One data-driven test needs no window and hands ai_status() a
// recognizer with stated answers instead.
const fs::path kLookupModel = fs::path(VELMORA_TEST_FIXTURES) / "ai" / "lookup";
// Upper bound on the wait for the box that ends an installation; the wait stops as soon as the box
// is seen, so only a failing run takes this long.
constexpr int kInstallTimeoutMs = 60000;

// A recognizer that reports what a test tells it to.
class StatedRecognizer : public velmora::EntityRecognizer {
 public:
  StatedRecognizer(bool enabled, bool masks_nothing, std::string problem)
      : enabled_(enabled), masks_nothing_(masks_nothing), problem_(std::move(problem)) {}
  bool enabled() const override { return enabled_; }
  // Finds nothing in any text: the status tests set only the three answers around it.
  std::vector<velmora::Entity> extract(const std::u32string&) override { return {}; }
  std::string load_problem() const override { return problem_; }
  bool masks_nothing() const override { return masks_nothing_; }

 private:
  bool enabled_;
  bool masks_nothing_;
  std::string problem_;
};

// True if even one of the three files is there, so its negation also rules out a half-finished
// copy. A folder that does not exist counts as holding none.
bool holds_model(const fs::path& dir) {
  return fs::exists(dir / "model.onnx") || fs::exists(dir / "vocab.txt") ||
         fs::exists(dir / "config.json");
}

}  // namespace

class ModelInstallTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Runs before each test and each data row, so targets set on one window's installer do not carry
  // over to the next.
  void init() {
    window_ = std::make_unique<MainWindow>();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  // Runs after a failed check too, when answers may still be queued; they are cancelled while the
  // window some of them were given still exists.
  void cleanup() {
    cancel_modal_answers();
    window_.reset();
  }

  void theStatusSaysPlainlyWhenNamesAreNotMasked_data() {
    QTest::addColumn<int>("recognizer");  // -1: none at all
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("masks_nothing");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<bool>("masks_names");
    QTest::addColumn<QString>("label_says");
    QTest::addColumn<QString>("hint_says");
    const QString not_masked = "人名、公司名、机构名不会被遮蔽";
    QTest::newRow("no recognizer component")
        << -1 << false << false << QString() << false << "未启用" << not_masked;
    // Differs from the next row only in the empty problem: with the same label, the problem text
    // alone decides which hint is expected.
    QTest::newRow("no model files")
        << 1 << false << false << QString() << false << "未启用" << not_masked;
    QTest::newRow("model files that did not load")
        << 1 << false << false << "no back end loaded" << false << "未启用"
        << "找到了模型文件，但未能加载";
    // Enabled is not enough: a loaded model whose labels mask nothing must still count as not
    // masking names.
    QTest::newRow("loaded, labels mask nothing") << 1 << true << true << "labels hold none" << false
                                                 << "模型已加载，但不起作用" << not_masked;
    QTest::newRow("loaded") << 1 << true << false << QString() << true << "已启用" << QString();
  }
  void theStatusSaysPlainlyWhenNamesAreNotMasked() {
    QFETCH(int, recognizer);
    QFETCH(bool, enabled);
    QFETCH(bool, masks_nothing);
    QFETCH(QString, problem);
    QFETCH(bool, masks_names);
    QFETCH(QString, label_says);
    QFETCH(QString, hint_says);
    StatedRecognizer stated(enabled, masks_nothing, problem.toStdString());
    // Only the sign of the column is read: -1 passes a null recognizer, and the other columns then
    // serve just as expectations.
    const velmora::EntityRecognizer* r = recognizer < 0 ? nullptr : &stated;
    const AiStatus status = ai_status(r);
    QCOMPARE(status.masks_names, masks_names);
    QVERIFY(status.label.startsWith("AI 增强模式: "));
    QVERIFY2(status.label.contains(label_says), qPrintable(status.label));
    // An empty expectation means no hint at all. It needs its own branch, since contains() with an
    // empty string is true for every text.
    if (hint_says.isEmpty()) {
      QVERIFY(status.hint.isEmpty());
      QVERIFY(no_names_note(r).isEmpty());
    } else {
      QVERIFY2(status.hint.contains(hint_says), qPrintable(status.hint));
      // The note has its own wording (未被遮蔽, not 不会被遮蔽) and is the same for all four unmasked rows,
      // also where the hint speaks of a failed load.
      QVERIFY(no_names_note(r).contains("人名、公司名、机构名未被遮蔽"));
    }
  }

  void withoutAModelTheHomePageSaysNamesStayAndOffersTheInstallation() {
    // This window builds its own recognizer, so the outcome depends on the machine; with a working
    // model there is nothing to check here.
    if (ai_status(window_->filter().ai_ner()).masks_names)
      QSKIP("a model is installed in this source tree");
    auto* hint = find<QLabel>(window_.get(), "ai_hint_label");
    QVERIFY(hint->isVisible());
    QVERIFY(hint->text().contains("人名、公司名、机构名不会被遮蔽"));
    QVERIFY(!find<QCheckBox>(window_.get(), "fast_ai_checkbox")->isEnabled());
    auto* install = find<QPushButton>(window_.get(), "install_model_btn");
    QVERIFY(install->isVisible() && install->isEnabled());
    QCOMPARE(install->text(), QString("安装模型…"));
  }

  void aFolderThatFailsTheChecksInstallsNothing() {
    const fs::path target = make_temp_dir("target") / "model";
    // The only target, so a copy made in spite of the failed checks would have to show up there.
    window_->model_installer().set_targets({target});
    const fs::path source = make_temp_dir("not-a-model");
    fs::copy_file(kLookupModel / "model.onnx", source / "model.onnx");  // no vocab.txt, no config
    const BoxRecord result = install_from_folder(source);
    QCOMPARE(result.title, QString("错误"));
    QCOMPARE(result.icon, QMessageBox::Critical);
    QVERIFY2(result.text.startsWith("模型未安装"), qPrintable(result.text));
    QVERIFY2(result.detailed_text.contains("vocab.txt"), qPrintable(result.detailed_text));
    QVERIFY(!holds_model(target));
    // The button is usable again after a failure, so another folder can be tried.
    QVERIFY(find<QPushButton>(window_.get(), "install_model_btn")->isEnabled());
  }

  void aSoundFolderIsInstalledIntoTheFirstWritableModelFolderAndAsksForARestart_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("quantized");
    // The dense model has weight matrices the quantizer makes int8; the lookup model has none,
    // so its int8 copy cannot be made and the float model stays, with a note.
    QTest::newRow("int8 copy made") << "dense" << true;
    QTest::newRow("float model kept") << "lookup" << false;
  }
  void aSoundFolderIsInstalledIntoTheFirstWritableModelFolderAndAsksForARestart() {
    QFETCH(QString, fixture);
    QFETCH(bool, quantized);
    // The fixtures are sibling folders: "dense" becomes ai/dense next to ai/lookup.
    const fs::path source = kLookupModel.parent_path() / fixture.toStdString();
    // A model folder under a plain file can never be made: the next one is taken.
    const fs::path base = make_temp_dir("targets");
    write_file(base / "file", "x");
    // A path below a regular file fails whatever rights the user has, which a read-only folder
    // would not ensure for an administrator.
    const fs::path blocked = base / "file" / "model";
    const fs::path target = base / "model";
    window_->model_installer().set_targets({blocked, target});
    QStringList lines;
    // Connected before the click, so that the tool's first lines are caught as well.
    connect(&window_->model_installer(), &ModelInstaller::line_printed, this,
            [&lines](const QString& line) { lines << line; });
    const BoxRecord result = install_from_folder(source);
    QCOMPARE(result.title, QString("成功"));
    QVERIFY(result.text.contains(qpath(target)));
    QVERIFY(result.text.contains("重新启动"));
    for (const char* name : {"model.onnx", "vocab.txt", "config.json"})
      QCOMPARE(read_file(target / name), read_file(source / name));
    // The int8 copy is made by default, and said when it could not be.
    QVERIFY2(lines.join("\n").contains("Making the int8 copy"), qPrintable(lines.join("\n")));
    // This check and the next are two sides of one outcome: "dense" gives the file and no note,
    // "lookup" gives the note and no file.
    QCOMPARE(fs::exists(target / "model_quantized.onnx"), quantized);
    QCOMPARE(result.text.contains("未能生成 int8 量化模型"), !quantized);
    QVERIFY(find<QLabel>(window_.get(), "ai_hint_label")->text().contains("重新启动程序后生效"));
  }

  void theProgramLooksInTheUserModelFolderLastSoTheInstallationCanFallBackToIt() {
    // Read without set_targets(), so this is the installer's own default list.
    const std::vector<fs::path> targets = window_->model_installer().targets();
    QVERIFY(!targets.empty());
    QCOMPARE(targets.back(), velmora::user_model_dir());
    QVERIFY(fs::is_regular_file(window_->model_installer().tool()));
  }

  void withoutPythonTheInstallationSaysWhereToCopyACheckedModel() {
    const fs::path target = make_temp_dir("target") / "model";
    window_->model_installer().set_targets({target});
    // Makes the outcome the same whether or not the machine has Python.
    window_->model_installer().set_checks_available(false);
    BoxRecord told;
    answer_next_box(told, "OK");
    find<QPushButton>(window_.get(), "install_model_btn")->click();
    // Checked right after the click without waiting: the box must open and close within it.
    QVERIFY(told.seen);
    QCOMPARE(told.title, QString("安装模型"));
    QVERIFY2(told.text.contains("Python") && told.text.contains(qpath(target)) &&
                 told.text.contains("vocab.txt"),
             qPrintable(told.text));
    QVERIFY(!window_->model_installer().running());
  }

  void noWritableModelFolderIsSaidBeforeAnythingRuns() {
    const fs::path base = make_temp_dir("targets");
    write_file(base / "file", "x");
    window_->model_installer().set_targets({base / "file" / "model"});
    BoxRecord ask;
    answer_next_box(ask, "选择文件夹…");
    answer_next_file_dialog({qpath(kLookupModel)});
    // The refusal comes at once, while the asking box's answer may still be looking.
    QString refusal;
    // Returning false passes over any other modal, such as the asking box, so only the error box
    // is recorded and closed.
    on_next_modal([&refusal](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (!box || box->windowTitle() != "错误") return false;
      refusal = box->text();
      box->done(0);
      return true;
    });
    find<QPushButton>(window_.get(), "install_model_btn")->click();
    QVERIFY(ask.seen);
    QVERIFY2(refusal.contains("不可写"), qPrintable(refusal));
    QVERIFY(!window_->model_installer().running());
  }

  void cancellingTheChoiceChangesNothing() {
    const fs::path target = make_temp_dir("target") / "model";
    window_->model_installer().set_targets({target});
    BoxRecord ask;
    answer_next_box(ask, "取消");
    find<QPushButton>(window_.get(), "install_model_btn")->click();
    QVERIFY(ask.seen);
    QCOMPARE(ask.title, QString("安装模型"));
    QVERIFY(!window_->model_installer().running());
    // Not even an empty target folder may be left behind.
    QVERIFY(!fs::exists(target));
  }

 private:
  // Chooses `source` through "安装模型…" and "选择文件夹…" and returns the box that ends it.
  BoxRecord install_from_folder(const fs::path& source) {
    // All answers to the choice are queued before the click, the answer to the final box after it.
    // A box that opens during the click itself is therefore missed here, which is why the test of
    // unwritable folders does its own steps.
    BoxRecord ask;
    answer_next_box(ask, "选择文件夹…");
    answer_next_file_dialog({qpath(source)});
    find<QPushButton>(window_.get(), "install_model_btn")->click();
    BoxRecord result;
    // Without the asking box no installation began; the empty record fails the caller's title
    // check at once instead of after the full timeout.
    if (!ask.seen) return result;
    answer_next_box(result, "OK", window_.get());
    (void)QTest::qWaitFor([&] { return result.seen; }, kInstallTimeoutMs);
    // After a timeout this is still the empty record, so the caller fails on its title.
    return result;
  }

  // Owns the widgets that find() returns; those pointers are valid only until cleanup() resets it.
  std::unique_ptr<MainWindow> window_;
};

VELMORA_GUI_TEST_MAIN(ModelInstallTest)
#include "model_install_test.moc"
