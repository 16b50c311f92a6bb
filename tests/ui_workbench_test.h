/*
 * Fixture for the ad workbench page tests. PrepareSettings turns on ShowEdit, and SetUp writes a
 * 14-line book with CRLF line ends, imports it by drop and keeps the loaded lines in original_ for
 * later comparison. openPage clicks But4 and casts the shown page. search clears RuleMemo, types
 * the rules, clicks SearchButton and waits for idle with no overlay left. rows reads the first
 * column of the HitList model, and choose clicks one of its rows.
 */
#pragma once

#include "ui_test_support.h"

#include "model/book_state.h"
#include "ui/pages/ad_workbench_page.h"
#include "ui/ui_kit.h"

#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest/QTest>

// A small book whose lines 0 and 5 carry an ad between "书网" and "c", open
// in a window with the edit button on.
class WorkbenchTest : public WindowTest {
protected:
    void PrepareSettings() override { setIni("system", "ShowEdit", "1"); }
    void SetUp() override
    {
        WindowTest::SetUp();
        const QString book = dir_.filePath("book.txt");
        QStringList lines = {QStringLiteral("书网ad1c正文零"), QStringLiteral("第1章 雨夜")};
        for (int i = 2; i < 14; ++i)
            lines << (i == 5 ? QStringLiteral("正文五书网xyzc尾") : QStringLiteral("这是第%1行的正文。").arg(i));
        WriteTestFile(book, lines.join("\r\n").toUtf8());
        ASSERT_TRUE(ImportByDrop(book));
        original_ = BookLines;
        ASSERT_EQ(original_.value(5), QStringLiteral("正文五书网xyzc尾"));
    }
    TWFrame1_killad *openPage()
    {
        QTest::mouseClick(Child<PictureButton>(ws(), "But4"), Qt::LeftButton);
        // qobject_cast gives null when the shown page is not the workbench, so callers should
        // check the result.
        return qobject_cast<TWFrame1_killad *>(ws().PageFrame());
    }
    QStringList rows(TWFrame1_killad *p)
    {
        const QAbstractItemModel *model = Child<QListView>(p, "HitList")->model();
        QStringList r;
        for (int i = 0; i < model->rowCount(); ++i)
            r << model->index(i, 0).data().toString();
        return r;
    }
    void choose(TWFrame1_killad *p, int row)
    {
        QListView *hits = Child<QListView>(p, "HitList");
        const QModelIndex index = hits->model()->index(row, 0);
        // Scrolling first places the row's visualRect inside the viewport, so the click lands on
        // that row and not outside the list.
        hits->scrollTo(index);
        QTest::mouseClick(hits->viewport(), Qt::LeftButton, {}, hits->visualRect(index).center());
    }
    void search(TWFrame1_killad *p, const QString &rules)
    {
        QPlainTextEdit *memo = Child<QPlainTextEdit>(p, "RuleMemo");
        memo->setFocus();
        // Select-all and Delete empty the memo of earlier rules, so the check below compares only
        // the newly typed text.
        memo->selectAll();
        QTest::keyClick(memo, Qt::Key_Delete);
        TypeText(memo, rules);
        ASSERT_EQ(memo->toPlainText(), rules);
        QTest::mouseClick(Child<QPushButton>(p, "SearchButton"), Qt::LeftButton);
        ASSERT_TRUE(WaitIdle());
        EXPECT_FALSE(OverlayUp());
    }

    QStringList original_;
};
