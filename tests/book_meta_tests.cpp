#include "text/book_meta.h"
#include "test_support.h"

#include <gtest/gtest.h>

TEST(BookMeta, TitleAndAuthorFromTheHeadOfTheText)
{
    const struct {
        QStringList lines;
        const char *title;
        const char *author;
    } cases[] = {
        {{"《青石巷》", "作者：林小北", "", "第一章 开端"}, "青石巷", "林小北"},
        {{"《雪夜行》全集", "作者:某某人 (已完结)"}, "雪夜行", "某某人"},
        {{"书名：山中来客", "作 者：甲乙丙", "内容简介："}, "山中来客", "甲乙丙"},
        {{"《归途》 作者：丙丁"}, "归途", "丙丁"},
        {{"=====================", "本书由某某网整理", "", "《风起时》", "【作者：无名氏】"}, "风起时", "无名氏"},
        // Nothing stated: the file's name decides later; a story line that
        // mentions a book or an author is not a title page.
        {{"第一章 开端", "他翻开《论语》读了起来，作者是谁他并不在意。"}, "", ""},
        {{}, "", ""},
    };
    for (const auto &c : cases) {
        const BookMeta meta = DetectBookMeta(c.lines);
        EXPECT_EQ(meta.title, QString::fromUtf8(c.title)) << c.lines.join('|').toStdString();
        EXPECT_EQ(meta.author, QString::fromUtf8(c.author)) << c.lines.join('|').toStdString();
    }
}

TEST(BookMeta, TitleFallsBackToTheFileName)
{
    EXPECT_EQ(BookTitleFor({QStringLiteral("青石巷"), {}}, QStringLiteral("qingshixiang")), QStringLiteral("青石巷"));
    EXPECT_EQ(BookTitleFor({}, QStringLiteral("《雪夜行》全集")), QStringLiteral("雪夜行"));
    EXPECT_EQ(BookTitleFor({}, QStringLiteral("雪夜行")), QStringLiteral("雪夜行"));
}
