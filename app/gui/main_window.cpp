// SPDX-License-Identifier: AGPL-3.0-or-later
#include "gui/main_window.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "common/directories.h"
#include "common/logger.h"
#include "gui/logo.h"
#include "gui/store_problem_text.h"
#include "gui/worker_thread.h"

namespace velmora::gui {
namespace {

const char* const kSidebarStyle =
    "QWidget { background-color: #2c3e50; border: none; color: #ecf0f1; font-size: 14px; }";

const char* const kLogoStyle = "QLabel { padding: 20px 0; background-color: transparent; }";

const char* const kNavigationStyle =
    "QListWidget { background-color: transparent; border: none; color: #ecf0f1; "
    "font-size: 14px; outline: none; }"
    " QListWidget::item { padding: 15px 25px; border-bottom: 1px solid #34495e; }"
    " QListWidget::item:selected { background-color: #3498db; color: white; font-weight: bold; "
    "border-left: 4px solid #2980b9; border-radius: 0; }"
    " QListWidget::item:hover:!selected { background-color: #34495e; }";

const char* const kVersionStyle =
    "QLabel { color: #7f8c8d; padding: 15px; font-size: 12px; text-align: center; "
    "border-top: 1px solid #34495e; }";

const char* const kProblemStyle =
    "QLabel { color: #c0392b; background-color: #fdecea; border: 1px solid #e74c3c; "
    "border-radius: 4px; padding: 8px; font-size: 13px; }";

constexpr int kLogPage = 3;

}  // namespace

QWidget* make_page(const QString& title, QVBoxLayout*& layout, const QString& object_name) {
  auto* page = new QWidget;
  page->setObjectName(object_name);
  layout = new QVBoxLayout(page);
  layout->setContentsMargins(30, 30, 30, 30);
  layout->setSpacing(20);
  auto* title_label = new QLabel(title);
  title_label->setObjectName(object_name + "_title");
  QFont font;
  font.setPointSize(16);
  font.setBold(true);
  title_label->setFont(font);
  layout->addWidget(title_label);
  return page;
}

QLabel* make_problem_label(const QString& object_name) {
  auto* label = new QLabel;
  label->setObjectName(object_name);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setStyleSheet(kProblemStyle);
  label->hide();
  return label;
}

MainWindow::MainWindow() : MainWindow(nullptr) {}

MainWindow::MainWindow(std::unique_ptr<SensitiveWordFilter> filter) : filter_(std::move(filter)) {
  logger().info("Application starting...");
  setWindowTitle("Velmora-敏感词过滤工具");
  // 800 x 600, or the screen where it is smaller (a 1920 x 1080 screen at 200 %): the pages scroll.
  QSize minimum(800, 600);
  if (const QScreen* where = screen()) minimum = minimum.boundedTo(where->availableSize());
  setMinimumSize(minimum);
  setAcceptDrops(true);

  if (!filter_) filter_ = std::make_unique<SensitiveWordFilter>();
  settings_store_ = std::make_unique<SettingsStore>();
  settings_ = settings_store_->load();

  auto* central = new QWidget;
  central->setObjectName("central_widget");
  setCentralWidget(central);
  auto* central_layout = new QHBoxLayout(central);
  central_layout->setContentsMargins(0, 0, 0, 0);
  central_layout->setSpacing(0);

  sidebar = create_sidebar();

  stacked_widget = new QStackedWidget;
  stacked_widget->setObjectName("stacked_widget");
  create_home_page();
  create_settings_page();
  create_whitelist_page();
  create_log_page();

  central_layout->addWidget(sidebar, 0);
  central_layout->addWidget(stacked_widget, 1);

  input_files_.clear();
  output_dir_.reset();
  show_store_problems(filter_->store_problems());
  fit_to_home_page();
}

void MainWindow::show_store_problems(const std::vector<StoreProblem>& problems) {
  std::vector<StoreProblem> words;
  std::vector<StoreProblem> whitelist;
  for (const StoreProblem& problem : problems)
    (is_whitelist_problem(problem) ? whitelist : words).push_back(problem);
  const auto show = [](QLabel* label, const std::vector<StoreProblem>& shown) {
    label->setText(store_problems_text(shown));
    label->setVisible(!shown.empty());
  };
  show(store_problem_label, problems);
  show(word_store_problem_label, words);
  show(whitelist_store_problem_label, whitelist);
}

QWidget* MainWindow::create_sidebar() {
  auto* container = new QWidget;
  container->setObjectName("sidebar");
  // Fixed, not only bounded: a page that asks for more width must not take it from the sidebar.
  container->setFixedWidth(160);
  container->setStyleSheet(kSidebarStyle);
  auto* layout = new QVBoxLayout(container);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* logo_label = new QLabel;
  logo_label->setObjectName("logo_label");
  show_logo(*logo_label, resources_dir() / "logo.png");
  logo_label->setAlignment(Qt::AlignCenter);
  logo_label->setStyleSheet(kLogoStyle);
  layout->addWidget(logo_label);

  auto* nav_list = new QListWidget;
  nav_list->setObjectName("nav_list");
  nav_list->setStyleSheet(kNavigationStyle);
  nav_list->addItems({"首页", "敏感词设置", "白名单设置", "运行日志"});
  nav_list->setCurrentRow(0);
  // Connected only now, so that selecting the first row calls no handler.
  connect(nav_list, &QListWidget::currentRowChanged, this, &MainWindow::change_page);

  auto* version_label = new QLabel("Version 1.0");
  version_label->setObjectName("version_label");
  version_label->setStyleSheet(kVersionStyle);
  version_label->setAlignment(Qt::AlignCenter);

  layout->addWidget(nav_list, 1);
  layout->addWidget(version_label);
  return container;
}

MainWindow::~MainWindow() {
  // The window may close while a run goes on. Its thread uses the filter, which dies with the
  // window, so the run stops before its next file and the window waits for the file in hand.
  if (worker_) {
    worker_->request_stop();
    worker_->wait();
  }
}

void MainWindow::fit_to_home_page() {
  // The pages scroll, so the layout no longer asks for their height: start tall enough to show
  // the whole home page where the screen allows.
  auto* scroll = qobject_cast<QScrollArea*>(stacked_widget->widget(0));
  if (!scroll || !scroll->widget()) return;
  const QSize content = scroll->widget()->sizeHint();
  QSize wanted(sidebar->width() + content.width(), content.height());
  wanted = wanted.expandedTo(minimumSize());
  if (const QScreen* where = screen()) wanted = wanted.boundedTo(where->availableSize());
  resize(wanted);
}

void MainWindow::add_page(QWidget* page) {
  auto* scroll = new QScrollArea;
  // The page keeps its name on the stack; the widget inside is its content.
  scroll->setObjectName(page->objectName());
  page->setObjectName(page->objectName() + "_content");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(page);
  stacked_widget->addWidget(scroll);
}

void MainWindow::on_file_summary(const QString& line) { run_summary_ << line; }

void MainWindow::change_page(int index) {
  stacked_widget->setCurrentIndex(index);
  if (index == kLogPage) refresh_log();
}

}  // namespace velmora::gui
