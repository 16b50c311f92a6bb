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
        // A bare first line over the author's line is the title.
        {{"青石巷的钟表匠", "作者：林听雨", "", "简介"}, "青石巷的钟表匠", "林听雨"},
        {{"", "  山河故人  ", "【作者：甲乙】"}, "山河故人", "甲乙"},
        // Not over the author's line, a sentence, a heading, a site's line: no title.
        {{"青石巷的钟表匠", "", "简介", "作者：林听雨"}, "", "林听雨"},
        {{"他走了，天黑了。", "作者：某某"}, "", "某某"},
        {{"第一章 开端", "作者：某某"}, "", "某某"},
        {{"www.abcd.com", "作者：某某"}, "", "某某"},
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

// Parse a made-up outline: a heading at each line given.
TocDocument headingsAt(std::initializer_list<int> pages, int lineCount)
{
    TocVolume v;
    v.juanName = EncodeName("正文");
    v.Page = -1;
    QList<int> at(pages);
    for (int i = 0; i < at.size(); ++i)
        v.list.append(TocChapter{EncodeName("c"), at[i], i + 1 < at.size() ? at[i + 1] : lineCount, i + 1});
    return {v};
}

TEST(BookMeta, DescriptionFromTheBlurb)
{
    const struct {
        QStringList lines;
        std::initializer_list<int> headings;
        const char *description;
    } cases[] = {
        // Paragraphs under the key, up to the first heading.
        {{"青石巷的钟表匠", "作者：林听雨", "", "简介", "\u3000\u3000一位老人。", "\u3000\u3000一个故事。", "", "第一卷 灯下",
          "第一章 雨夜"},
         {8},
         "一位老人。\n一个故事。"},
        // Text after the colon, then the title page's next field ends it.
        {{"书名：甲", "内容简介：山里的事。", "标签：武侠", "第一章 开端", "正文"}, {3}, "山里的事。"},
        {{"【内容简介】", "雨夜。", "作者：某某", "第一章"}, {3}, "雨夜。"},
        // The blurb taken as a chapter of its own: its text, up to the next heading.
        {{"简介", "一段话。", "第一章 开端", "正文"}, {0, 2}, "一段话。"},
        // No key: no blurb; a key without text after it: none either.
        {{"第一章 开端", "他说的简介。"}, {0}, ""},
        {{"简介", "", "第一章 开端"}, {2}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BookDescription(c.lines, headingsAt(c.headings, int(c.lines.size()))), QString::fromUtf8(c.description))
            << c.lines.join('|').toStdString();
    // A blurb runs at most about 2 000 characters, cut between paragraphs.
    QStringList longBlurb{"简介"};
    for (int i = 0; i < 100; ++i)
        longBlurb << QString(50, QChar(u'字'));
    const QString cut = BookDescription(longBlurb, {});
    EXPECT_EQ(cut.count('\n'), 39);
}
