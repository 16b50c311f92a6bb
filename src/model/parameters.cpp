#include "model/parameters.h"

#include "model/settings.h"


TTXTPram PanelDefaultRules()
{
    TTXTPram p;
    p.juan.Enadble = true;
    p.juan.Jone = QStringLiteral("第");
    p.juan.Jend = QStringLiteral("部/卷");
    p.juan.Jlength = 25;
    p.juan.J50 = 50;
    p.zhang.Types = ZMode::isStr;
    p.zhang.Zone = QStringLiteral("第");
    p.zhang.Zend = QStringLiteral("章/回/节");
    p.zhang.Zlength = 25;
    p.zhang.ItemLength = 9;
    p.zhang.Text = QStringLiteral("------------");
    p.zhang.Topkeystr = QStringLiteral("简介/楔子/内容简介/序章/番外/番外篇");
    return p;
}

void ApplyChapterMethod(TZhang &zhang, ZMode method)
{
    zhang.Types = method;
    if (method == ZMode::isNum) {
        zhang.Zone = QStringLiteral("123");
        zhang.Zend.clear();
    } else if (method == ZMode::isStr) {
        zhang.Zone = QStringLiteral("第");
        zhang.Zend = QStringLiteral("章/回/节");
    }
}

void ReadOptionSwitches(MobiParm &parm)
{
    IniFile ini(SettingsPath());
    parm.RunPram.NetImae = ini.ReadBool(u"system", u"net", true);
    parm.TXTPram.zhang.CH = ini.ReadBool(u"system", u"num", true);
    parm.RunPram.SaveEpup = ini.ReadBool(u"system", u"EPUB", true);
    parm.TXTPram.zhang.AutoDelAd = ini.ReadBool(u"system", u"DELAD", true);
    parm.TXTPram.zhang.IsTop = ini.ReadBool(u"system", u"ItemTop", true);
}

void ReadTypography(TBookPram &book)
{
    IniFile ini(SettingsPath());
    book.TextSisz = ini.ReadString(u"MackBook", u"TextSize", QStringLiteral("1"));
    book.ItemSize = ini.ReadString(u"MackBook", u"ItemSize", QStringLiteral("1.2"));
    book.DuanSize = ini.ReadString(u"MackBook", u"duanSize", QStringLiteral("0"));
    book.HangSize = ini.ReadString(u"MackBook", u"LineSize", QStringLiteral("1.2"));
    book.Space = ini.ReadInteger(u"MackBook", u"Space", 3);
}

QString LoadModeName(LoadMode mode)
{
    switch (mode) {
    case LoadMode::Ansi: return QStringLiteral("ANSI");
    case LoadMode::UTF8: return QStringLiteral("UTF8");
    case LoadMode::Unicode: return QStringLiteral("Unicode");
    case LoadMode::BigEndianUnicode: return QStringLiteral("BigEndianUnicode");
    case LoadMode::Auto: return QStringLiteral("Auto");
    case LoadMode::None: return QStringLiteral("None");
    }
    return {};
}
