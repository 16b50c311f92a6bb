/*
 * Loads the JSON rule list and reads its rule sets. Files are read with a size cap and decoded
 * from a BOM, then UTF-8, then GB18030. ParseRuleList turns the text into a shared const object,
 * or null, and every accessor treats null as empty. The shipped list's path can be replaced for
 * tests.
 */
#include "text/rule_list.h"

#include "model/book_state.h"
#include "model/file_io.h"
#include "model/settings.h"
#include "text/headings.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

// Empty or malformed text, or JSON whose top level is not an object, gives null.
RuleListDocument ParseRuleList(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject())
        return nullptr;
    return std::make_shared<const QJsonObject>(doc.object());
}

// On failure it returns an empty string, which ParseRuleList then turns into null. *exists is
// false only for a missing file; other failures still count as existing. *problem is set only on
// failure.
QString ReadRuleListFile(const QString &path, bool *exists, QString *problem)
{
    QByteArray bytes;
    const ReadStatus status = ReadRegularFile(path, kRuleListFileCap, bytes);
    if (exists)
        *exists = status != ReadStatus::Missing;
    if (status != ReadStatus::Ok) {
        if (problem)
            *problem = ReadStatusText(status, path, kRuleListFileCap);
        return {};
    }
    // A BOM both chooses the decoding and is dropped from the text.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringConverter::Utf16LE).decode(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringConverter::Utf16BE).decode(bytes.mid(2));
    // JSON is UTF-8 by its standard; a list saved by an old editor in the
    // legacy code page is not valid UTF-8 and falls through.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    // GB18030 is the last resort for any bytes that are not valid UTF-8.
    return QStringDecoder("GB18030").decode(bytes);
}

namespace {
// A non-empty value replaces the shipped path.
QString g_shippedPathForTests;
}

QString ShippedRuleListPath()
{
    if (!g_shippedPathForTests.isEmpty())
        return g_shippedPathForTests;
    // Beside the program in a build; in an installed tree (cmake --install)
    // the program is in bin/ and the list in share/kavor/.
    const QString beside = ExecutableFolder() + QStringLiteral("ADList.txt");
    const QString installed = ExecutableFolder() + QStringLiteral(KAVOR_DATA_FROM_BIN "ADList.txt");
    // The installed path is used only when nothing lies beside the program and it exists;
    // otherwise the path beside is returned, even if missing.
    if (!QFileInfo::exists(beside) && QFileInfo::exists(installed))
        return QFileInfo(installed).absoluteFilePath();
    return beside;
}

void SetShippedRuleListPathForTests(const QString &path)
{
    g_shippedPathForTests = path;
}

RuleListDocument ShippedRuleList()
{
    // A missing or unreadable file gives null.
    return ParseRuleList(ReadRuleListFile(ShippedRuleListPath()));
}

bool HasRuleSets(const RuleListDocument &document)
{
    if (!document)
        return false;
    const QJsonValue list = document->value(QStringLiteral("list"));
    return list.isArray() && !list.toArray().isEmpty();
}

QList<RuleSet> RuleSetsOf(const RuleListDocument &document)
{
    QList<RuleSet> sets;
    if (!document)
        return sets;
    const QJsonValue list = document->value(QStringLiteral("list"));
    if (!list.isArray())
        return sets;
    // An element that is not an object becomes a set with an empty name and id and no rules.
    for (const QJsonValue element : list.toArray()) {
        const QJsonObject o = element.toObject();
        RuleSet set;
        set.name = o.value(QStringLiteral("name")).toString();
        set.keyID = o.value(QStringLiteral("keyID")).toString();
        // A missing or non-boolean "author" gives false.
        set.authorNotes = o.value(QStringLiteral("author")).toBool();
        const QJsonValue rules = o.value(QStringLiteral("list"));
        if (rules.isArray())
            for (const QJsonValue rule : rules.toArray())
                if (rule.isString())
                    set.rules << TrimLow(rule.toString());
        sets << set;
    }
    return sets;
}

QString RuleListVersion(const RuleListDocument &document)
{
    return document ? document->value(QStringLiteral("uptime")).toString().trimmed() : QString();
}

RuleSetChoice RuleSetChoiceOf(const RuleListDocument &doc)
{
    RuleSetChoice choice;
    if (!doc)
        return choice;
    choice.loaded = true;
    choice.versionLabel = QStringLiteral("在线版本:") + RuleListVersion(doc);
    for (const RuleSet &set : RuleSetsOf(doc))
        choice.names << set.name;
    // Only with two or more sets does the first one start selected; otherwise selected keeps its
    // default.
    if (choice.names.size() >= 2)
        choice.selected = 0;
    return choice;
}

QStringList PickRuleSet(int index)
{
    // Reads the sets from ADList() again on every call; an index out of range gives an empty list.
    const QList<RuleSet> sets = RuleSetsOf(ADList());
    if (index < 0 || index >= sets.size())
        return {};
    return sets[index].rules;
}
