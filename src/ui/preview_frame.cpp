#include "ui/preview_frame.h"

#include "model/book_state.h"
#include "epub/chapter_page.h"
#include "epub/templates.h"
#include "jobs/jobs.h"
#include "text/chinese_conversion.h"
#include "model/settings.h"
#include "ui/ui_kit.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// The knobs' pictures and hints; their keys, bounds and steps are the
// settings' typography table, in the same order.
struct KnobRow {
    const char *picture;
    const char *tooltip;
};

const KnobRow kKnobs[5] = {
    {"knob_para", "段落间距"},
    {"knob_line", "行间距"},
    {"knob_title", "章节文字大小"},
    {"knob_text", "正文文字大小"},
    {"knob_indent", "段落缩进空格数量"},
};

// A knob passes every press, whatever the button, to the frame.
class KnobButton final : public PictureButton {
public:
    KnobButton(const QString &picture, std::function<void(Qt::MouseButton)> pressed, QWidget *parent)
        : PictureButton(picture, QString(), parent), pressed_(std::move(pressed))
    {
    }

protected:
    void mousePressEvent(QMouseEvent *event) override { pressed_(event->button()); }
    void mouseReleaseEvent(QMouseEvent *) override {}

private:
    std::function<void(Qt::MouseButton)> pressed_;
};

// The tab "书籍预览": a click runs the handler.
class ClickFrame final : public QFrame {
public:
    using QFrame::QFrame;
    std::function<void()> clicked;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && clicked)
            clicked();
    }
};

} // namespace

QString PreviewHeadText(const TBookPram &book)
{
    const QStringList lines = {
        QStringLiteral(" <html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"zh-CN\">"),
        QStringLiteral(" <head>"),
        QStringLiteral("  <title>章节显示</title>"),
        QStringLiteral(" <meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\"/>"),
        QStringLiteral("<style type=\"text/css\">"),
        QStringLiteral("body {  padding:0; border:0;  margin:1em; display: block; background: #ffffef }  "),
        QStringLiteral("p{display: block;font-size:%1em; line-height:%2em;  margin:%3em auto; border:0pt}")
            .arg(book.TextSisz, book.HangSize, book.DuanSize),
        QStringLiteral("strong {display: block;font-size:%1em;margin:%2em auto;line-height:%3em; border:0pt}")
            .arg(book.ItemSize, book.DuanSize, book.HangSize),
        QStringLiteral("</style>"),
        QString(),
        QStringLiteral("</head>"),
        QStringLiteral(" <body >"),
    };
    return lines.join(kCrLf) + kCrLf;
}

QString StepKnobValue(const QString &badge, double step, Qt::MouseButton button, double low, double high)
{
    bool ok = false;
    double value = badge.trimmed().toDouble(&ok);
    if (!ok)
        value = 0;   // a hand-edited value that is no number starts again from 0
    if (button == Qt::LeftButton)
        value += step;
    else if (button == Qt::RightButton)
        value -= step;
    // Rounded to the step, so that 0.1 steps do not drift into 0.30000000004.
    value = std::round(value / step) * step;
    value = std::clamp(value, low, high);
    // 15 significant digits: 1.2 + 0.1 shows 1.3, whole numbers without a point.
    return QString::number(value, 'g', 15);
}

TFrame_Web::TFrame_Web(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("WebBox"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QFrame(this);
    header->setObjectName(QStringLiteral("PreviewHeader"));
    header->setFixedHeight(41);
    header->setStyleSheet(QStringLiteral("QFrame#PreviewHeader { background: %1; }").arg(CssColour(0xFF373535)));
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 8, 0);
    auto *tab = new ClickFrame(header);
    tab_ = tab;
    tab_->setObjectName(QStringLiteral("PreviewTab"));
    tab_->setFixedWidth(249);
    auto *tabRow = new QHBoxLayout(tab_);
    tabRow->setContentsMargins(12, 0, 0, 0);
    auto *tabIcon = new PictureButton(QStringLiteral("preview_tab"), QString(), tab_);
    tabIcon->setFixedSize(24, 24);
    tabIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *tabCaption = new QLabel(QStringLiteral("书籍预览"), tab_);
    tabCaption->setFont(UiFont(18));
    tabCaption->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(CssColour(0x73FDECB4)));
    tabRow->addWidget(tabIcon);
    tabRow->addWidget(tabCaption);
    tabRow->addStretch(1);
    AddHoverGlow(tabCaption, Qt::white);
    tab->clicked = [this] { activateTab(); };
    headerRow->addWidget(tab_);
    headerRow->addStretch(1);
    auto *close = new PictureButton(QStringLiteral("preview_close"), QString(), header);
    close->setObjectName(QStringLiteral("PreviewClose"));
    close->setFixedSize(32, 26);
    AddHoverGlow(close, Argb(0xFF3C9AFE));
    headerRow->addWidget(close);
    column->addWidget(header);
    connect(close, &PictureButton::clicked, this, [this] {
        ShowWebBrowser(false);
        Q_EMIT closeRequested();
    });

    area_ = new QWidget(this);
    auto *areaRow = new QHBoxLayout(area_);
    areaRow->setContentsMargins(0, 0, 0, 0);
    areaRow->setSpacing(0);
    // The holder keeps the browser's place while it is hidden, so the knob
    // column stays at the right edge.
    holder_ = new QWidget(area_);
    auto *holderLayout = new QVBoxLayout(holder_);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    areaRow->addWidget(holder_, 1);

    auto *tools = new QFrame(area_);
    tools->setObjectName(QStringLiteral("KnobColumn"));
    tools->setFixedWidth(33);
    tools->setStyleSheet(QStringLiteral("QFrame#KnobColumn { background: black; }"
                                        "QLabel#Badge { background: %1; color: white; border-radius: 8px; }")
                             .arg(CssColour(0xFFF30000)));
    auto *toolColumn = new QVBoxLayout(tools);
    toolColumn->setContentsMargins(3, 10, 3, 8);
    toolColumn->setSpacing(12);
    for (int i = 0; i < 5; ++i) {
        const int tag = i + 1;
        auto *knob = new KnobButton(QString::fromLatin1(kKnobs[i].picture),
                                    [this, tag](Qt::MouseButton b) { PressKnob(tag, b); }, tools);
        knob->setObjectName(QStringLiteral("Knob%1").arg(tag));
        knob->setFixedSize(tag == 4 ? 21 : 27, 25);
        knob->setToolTip(QString::fromUtf8(kKnobs[i].tooltip));
        AddHoverGlow(knob, QColor(255, 215, 0));
        // The badge sits on the knob's upper right corner and reaches beyond
        // it, so it belongs to the column, not to the knob.
        auto *badge = new QLabel(tools);
        badge->setObjectName(QStringLiteral("Badge"));
        badge->setAlignment(Qt::AlignCenter);
        badge->setFont(UiFont(9));
        badge->setFixedSize(17, 17);
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        knob->installEventFilter(this);
        knobs_[i] = knob;
        badges_[i] = badge;
        toolColumn->addWidget(knob, 0, Qt::AlignLeft);
    }
    auto *line = new QFrame(tools);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: #777;"));
    toolColumn->addWidget(line);
    toolColumn->addStretch(1);
    auto legend = [&](const char *picture, const char *sign) {
        auto *row = new QHBoxLayout;
        row->setSpacing(1);
        auto *mouse = new PictureButton(QString::fromLatin1(picture), QString(), tools);
        mouse->setFixedSize(14, 16);
        mouse->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *text = new QLabel(QString::fromLatin1(sign), tools);
        text->setStyleSheet(QStringLiteral("color: white;"));
        text->setFont(UiFont(13));
        row->addWidget(mouse);
        row->addWidget(text);
        toolColumn->addLayout(row);
    };
    legend("mouse_left", "+");
    legend("mouse_right", "-");
    areaRow->addWidget(tools);
    column->addWidget(area_, 1);

    // The badges show what Kavor.ini holds; they are the master copy from here on.
    ReadTypography(CurParm.BookPram);
    badges_[0]->setText(CurParm.BookPram.DuanSize);
    badges_[1]->setText(CurParm.BookPram.HangSize);
    badges_[2]->setText(CurParm.BookPram.ItemSize);
    badges_[3]->setText(CurParm.BookPram.TextSisz);
    badges_[4]->setText(QString::number(CurParm.BookPram.Space - 1));
}

QWebEngineView *TFrame_Web::Browser()
{
    // The web engine starts with its first view, which costs about a second:
    // made on the first preview, not before the window's first paint.
    if (browser_)
        return browser_;
    browser_ = new QWebEngineView(holder_);
    browser_->setObjectName(QStringLiteral("WebBrowser"));
    browser_->page()->setBackgroundColor(QColor(0xff, 0xff, 0xef));
    holder_->layout()->addWidget(browser_);
    connect(browser_, &QWebEngineView::loadFinished, this, [this](bool ok) {
        documentReady_ = ok;
        ++loadedPages_;
        Q_EMIT pageLoaded(ok);
    });
    browser_->resize(0, 0);
    browser_->hide();
    return browser_;
}

bool TFrame_Web::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
        for (int i = 0; i < 5; ++i) {
            if (watched != knobs_[i])
                continue;
            QLabel *badge = badges_[i];
            const QWidget *column = badge->parentWidget();
            const int x = qMin(knobs_[i]->geometry().right() - 9, column->width() - badge->width());
            badge->move(x, knobs_[i]->y() - 7);
            badge->raise();
        }
    }
    return QWidget::eventFilter(watched, event);
}

QString TFrame_Web::BadgeText(int tag) const
{
    return badges_[tag - 1]->text();
}

QWidget *TFrame_Web::Knob(int tag) const
{
    return knobs_[tag - 1];
}

void TFrame_Web::PressKnob(int tag, Qt::MouseButton button)
{
    if (tag < 1 || tag > 5)
        return;
    QLabel *badge = badges_[tag - 1];
    const TypographyKnob &knob = kTypography[tag - 1];
    // The indent's badge counts spaces: one less than the stored value.
    const double offset = tag == 5 ? 1 : 0;
    QString value = StepKnobValue(badge->text(), knob.step, button, knob.low - offset, knob.high - offset);
    if (tag == 5)
        value = QString::number(int(value.toDouble()));
    badge->setText(value);

    TBookPram &book = CurParm.BookPram;
    book.TextSisz = badges_[3]->text();
    book.ItemSize = badges_[2]->text();
    book.DuanSize = badges_[0]->text();
    book.Space = badges_[4]->text().toInt() + 1;
    book.HangSize = badges_[1]->text();

    const IniFile ini(SettingsPath());
    for (int i = 0; i < 4; ++i)
        ini.WriteString(u"MackBook", kTypography[i].key, badges_[i]->text());
    ini.WriteInteger(u"MackBook", kTypography[kIndent].key, badges_[4]->text().toInt() + 1);

    if (tag == 5)   // the indent is written into the fragment's text
        html_ = ChapterHtml(json_);
    ReShowHtml();
}

void TFrame_Web::rebuildPage()
{
    if (!json_.trimmed().isEmpty())
        html_ = ChapterHtml(json_);
}

void TFrame_Web::ShowChapter(const QString &json)
{
    json_ = json;
    rebuildPage();
    scrollToTop_ = true;
    ReShowHtml();
}

void TFrame_Web::ReShowHtml()
{
    // The fragment is taken here, on the UI thread; the page is put together
    // on a worker and loaded back on the UI thread.
    QString fragment = html_;
    const TBookPram typography = CurParm.BookPram;
    const ChineseConversion conversion = CurParm.RunPram.ConvertChinese;
    QPointer<TFrame_Web> self(this);
    StartJob([self, fragment, typography, conversion]() mutable {
        if (fragment.trimmed().isEmpty())
            return;
        // The chapter as the book will hold it: the markup is ASCII, which
        // the conversion leaves alone.
        if (conversion != ChineseConversion::None) {
            QString error;
            const auto converter = ChineseConverter::Shared(conversion, &error);
            if (!converter || !converter->ConvertText(fragment, &error))
                fragment = QStringLiteral("<p>") + XmlEscape(error) + QStringLiteral("</p>") + kCrLf + fragment;
        }
        const QString page = PreviewHeadText(typography) + fragment + kCrLf + QStringLiteral("</body></html>");
        RunOnUi([self, &page] {
            if (!self)
                return;
            self->ShowWebBrowser(true);
            self->loadPage(page);
        });
    });
}

void TFrame_Web::loadPage(const QString &page)
{
    Browser();
    if (!documentReady_) {
        browser_->setHtml(page, QUrl());
        return;
    }
    // Once a page stands, the next one is written into the same document:
    // a new navigation costs the web engine several times as long. The
    // document is the same text either way; calls run in order, so the last
    // press's page stays on show.
    // A knob keeps the reader's place; a new chapter opens at its top.
    const QString literal = QString::fromUtf8(QJsonDocument(QJsonArray{page}).toJson(QJsonDocument::Compact));
    const QString toTop = scrollToTop_ ? QStringLiteral("window.scrollTo(0,0);") : QString();
    scrollToTop_ = false;
    QPointer<TFrame_Web> self(this);
    browser_->page()->runJavaScript(
        QStringLiteral("(function(){var p=%1[0];document.open();document.write(p);document.close();%2})()")
            .arg(literal, toTop),
        [self](const QVariant &) {
            if (!self)
                return;
            ++self->loadedPages_;
            Q_EMIT self->pageLoaded(true);
        });
}

void TFrame_Web::ShowWebBrowser(bool show)
{
    if (show) {
        Browser();
        if (!browser_->isVisible()) {
            browser_->setMinimumSize(0, 0);
            browser_->show();
        }
        return;
    }
    if (browser_ && browser_->isVisible()) {
        browser_->resize(0, 0);
        browser_->hide();
    }
}

void TFrame_Web::activateTab()
{
    if (tabActive_)
        return;
    area_->show();
    ShowWebBrowser(true);
    tab_->setStyleSheet(QStringLiteral("QFrame#PreviewTab { background: %1; }").arg(CssColour(0xFF828080)));
    tabActive_ = true;
}
