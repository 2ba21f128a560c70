// SPDX-License-Identifier: AGPL-3.0-or-later
// What the window says for the failures and warnings a user meets: Chinese, naming the file and
// what to do; anything else unchanged.
#include <QObject>

#include "gui/user_message.h"
#include "gui_test_support.h"

using namespace velmora::gui;

// Feeds raw messages to user_message() and user_warning() and looks for the expected wording in
// what comes back. Failures are matched by a fragment anywhere in the text, warnings from their
// first character, so nothing may stand before a warning's prefix. Both functions are called
// without a window or any set-up, so a new case is just a new row in the _data slot that QtTest
// runs before the test of the same name.
class UserMessageTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void failuresAUserMeetsAreSaidInChinese_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // The folder is dropped: '/a/合同.pdf' comes back as “合同.pdf”, in Chinese quotation marks.
    QTest::newRow("password PDF") << "cannot open '/a/合同.pdf': the PDF is protected by a password"
                                  << "“合同.pdf”：该 PDF 设置了密码";
    QTest::newRow("not a zip") << "cannot open 'x.docx': not a zip archive"
                               << "“x.docx”：该文件不是有效的 Word 文档（.docx）";
    QTest::newRow("no document part")
        << "cannot read 'x.docx': it has no word/document.xml (not a Word document)"
        << "该文件不是有效的 Word 文档";
    // This message is Chinese already and names only the type, so it has to be recognised in a
    // form unlike the "cannot open" ones.
    QTest::newRow("old .doc") << "不支持的文件类型: .doc"
                              << "不支持旧版 Word 文档（.doc）";
    QTest::newRow("damaged PDF")
        << "cannot open 'a.pdf': it is not a readable PDF file (damaged or truncated)"
        << "该 PDF 已损坏或不完整";
    QTest::newRow("gone") << "cannot open '/in/b.txt': the file does not exist"
                          << "“b.txt”：文件已不存在";
    // In the write failures the part after the last colon is the system's own error text, and it
    // alone decides between a full disk, a long name, missing permission and a read-only disk.
    QTest::newRow("disk full") << "cannot write 'out/processed_a.txt': No space left on device"
                               << "磁盘空间已满";
    QTest::newRow("name too long") << "cannot write 'out/processed_长.txt': File name too long"
                                   << "文件名太长";
    QTest::newRow("no permission") << "cannot write 'out/processed_a.txt': Permission denied"
                                   << "没有权限写入输出目录";
    QTest::newRow("read-only disk") << "cannot write 'out/p.txt': Read-only file system"
                                    << "只读";
    QTest::newRow("no output folder") << "cannot create the output directory 'x/y': Not a directory"
                                      << "无法创建输出目录";
  }
  void failuresAUserMeetsAreSaidInChinese() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    const QString text = user_message(message);
    // The second argument prints the whole text on failure, since the missing fragment alone would
    // not show what was said instead.
    QVERIFY2(text.contains(shown), qPrintable(text));
    QVERIFY2(text.contains("请"), qPrintable(text));  // says what to do
  }

  void anUnknownFailureKeepsItsText() {
    QCOMPARE(user_message("something else went wrong"), QString("something else went wrong"));
  }

  void warningsAreSaidInChinese_data() {
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("shown");
    QTest::newRow("scanned pages")
        << "processed_s.txt: pages 1-2 of s.pdf have no text to read (scanned images?) and are "
           "not in the output"
        << "警告：第 1-2 页没有可读的文字";
    // The singular has a row of its own because the English differs in more than the number: "page
    // 3 ... has" against "pages 1-2 ... have".
    QTest::newRow("one scanned page")
        << "processed_s.txt: page 3 of s.pdf has no text to read (scanned images?) and is not in "
           "the output"
        << "警告：第 3 页没有可读的文字";
    // The part's name is passed through as it stands: "the comments" stays English, while the
    // count 2 moves into the Chinese sentence.
    QTest::newRow("parts left")
        << "processed_a.docx: 2 items in the comments were not masked; turn on thorough mode to "
           "mask them"
        << "警告：the comments 中有 2 处内容未被遮蔽；勾选“彻底模式”";
    QTest::newRow("parts unread")
        << "processed_a.docx: the headers could not be read to check for unmasked text"
        << "警告：the headers 无法读取";
    // Three values are carried over from the English: the output's name, the encoding and the line
    // number 7.
    QTest::newRow("undecodable bytes")
        << "processed_x.txt: bytes that cannot be read as gb18030 were written as the replacement "
           "character U+FFFD, first in line 7"
        << "警告：processed_x.txt 中有无法按 gb18030 读取的字节（第一处在第 7 行）";
    // Unlike an unknown failure, which comes back unchanged, an unknown warning still gets the
    // prefix.
    QTest::newRow("other") << "something new"
                           << "警告：something new";
  }
  void warningsAreSaidInChinese() {
    QFETCH(QString, warning);
    QFETCH(QString, shown);
    const QString text = user_warning(warning);
    QVERIFY2(text.startsWith(shown), qPrintable(text));
  }
};

VELMORA_GUI_TEST_MAIN(UserMessageTest)
#include "user_message_test.moc"
