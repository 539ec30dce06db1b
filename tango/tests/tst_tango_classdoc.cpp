// SPDX-License-Identifier: MIT
// The Pogo class description tango/PolvanePowerSupply.xmi against the class as the server
// builds it: every attribute, command, device property and state, field by field, so the
// description and the documentation page made from it cannot fall behind the code.

#include "polvanepowersupplyclass.h"
#include "rules.h"

#include <QFile>
#include <QXmlStreamReader>
#include <QtTest>

#include <map>
#include <memory>

using namespace PolvanePowerSupply_ns;

namespace {

/// One item's fields under Tango's names (type, writable, label, abs_change...), the empty
/// ones left out.
using Fields = QMap<QString, QString>;
/// Each kind of item (attribute, command, property, state) by name, in the order declared.
using Items = std::map<QString, QList<std::pair<QString, Fields>>>;

// Leaving empty values out makes three cases compare equal: an attribute missing from the xmi, one
// written there as an empty text, and a Tango property without a value. A second put under the
// same name replaces the first.
void put(Fields &fields, const QString &name, const QString &value)
{
    if (!value.isEmpty())
        fields.insert(name, value);
}

// A Pogo type, pogoDsl:DoubleType, under the name Tango gives it, DevDouble.
QString tangoType(QStringView pogoType)
{
    const QString pogo = pogoType.mid(pogoType.indexOf(QLatin1Char(':')) + 1).toString();
    // Types whose Tango name is not Dev plus the Pogo stem: the rule below would turn IntType into
    // DevInt, where Tango says DevLong.
    static const QMap<QString, QString> renamed{
        {QStringLiteral("IntType"), QStringLiteral("DevLong")},
        {QStringLiteral("ConstStringType"), QStringLiteral("DevString")},
        {QStringLiteral("LongStringArrayType"), QStringLiteral("DevVarLongStringArray")},
    };
    if (renamed.contains(pogo))
        return renamed.value(pogo);
    // DoubleType loses its last four letters and becomes DevDouble; VoidType becomes DevVoid, the
    // name readXmi looks for. chopped() needs at least four characters, so the type name must not
    // be shorter.
    return QStringLiteral("Dev") + pogo.chopped(4);
}

QString tangoType(long type)
{
    return QString::fromLatin1(Tango::CmdArgTypeName[type]);
}

// The xmi's attribute properties and event criteria, by the names Tango gives them.
const std::map<QString, QString> propertyNames{
    {"label", "label"},
    {"description", "description"},
    {"unit", "unit"},
    {"standardUnit", "standard_unit"},
    {"displayUnit", "display_unit"},
    {"format", "format"},
    {"minValue", "min_value"},
    {"maxValue", "max_value"},
    {"minAlarm", "min_alarm"},
    {"maxAlarm", "max_alarm"},
    {"minWarning", "min_warning"},
    {"maxWarning", "max_warning"},
    {"deltaTime", "delta_t"},
    {"deltaValue", "delta_val"},
};
// Both criteria elements use the attribute names absChange, relChange and period, so each element
// needs a map of its own; with one map the archive values would overwrite those of the change
// event.
const std::map<QString, QString> eventNames{
    {"absChange", "abs_change"}, {"relChange", "rel_change"}, {"period", "event_period"}};
const std::map<QString, QString> archiveNames{{"absChange", "archive_abs_change"},
                                              {"relChange", "archive_rel_change"},
                                              {"period", "archive_period"}};

// Attributes of the xmi without an entry in names are skipped and take no part in the comparison.
// To have another one compared, add it to the map under the name the Tango class reports.
void putAll(Fields &fields, const QXmlStreamAttributes &attributes,
            const std::map<QString, QString> &names)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        const auto name = names.find(attribute.name().toString());
        if (name != names.end())
            put(fields, name->second, attribute.value().toString());
    }
}

/// The class description's items, or the reason it cannot be read in problem.
Items readXmi(const QString &path, QString *classDescription, QString *problem)
{
    Items items;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = path + QStringLiteral(" cannot be read");
        return items;
    }
    QXmlStreamReader xml(&file);
    // The kind of the item being read; its fields are the last of that kind.
    QString kind;
    // Needs an item of this kind to exist, since last() on an empty list is undefined. startItem()
    // appends one before the first use, and the branches for child elements check inItem.
    const auto current = [&]() -> Fields & { return items[kind].last().second; };
    QString inherited;
    bool voidArgin = false;
    QString commandDescription;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement()) {
            // A command's own description is what its argin description carries when it takes
            // no argument, since that is the text Jive shows beside the command; Tango's own
            // State and Status keep Tango's texts.
            if (xml.name() == QLatin1String("commands")) {
                // argin, argout and status are children of the command, so these choices cannot be
                // made at its opening tag. The descriptions that argin and argout put in are taken
                // out again, to match the State and Status entries that initTestCase builds
                // without them.
                if (inherited == QLatin1String("true")) {
                    current().remove(QStringLiteral("in_type_desc"));
                    current().remove(QStringLiteral("out_type_desc"));
                } else if (voidArgin) {
                    // initTestCase puts a void command's in_type_desc under description too, so
                    // the xmi must give the same text for the command and for its argin.
                    put(current(), QStringLiteral("description"), commandDescription);
                }
            }
            continue;
        }
        if (!xml.isStartElement())
            continue;
        const QStringView element = xml.name();
        const QXmlStreamAttributes attributes = xml.attributes();
        const auto value = [&](const char *name) {
            return attributes.value(QLatin1String(name)).toString();
        };
        const auto startItem = [&](const char *itemKind) {
            kind = QLatin1String(itemKind);
            items[kind].append({value("name"), Fields()});
        };
        // False until the first item opens. It stays true afterwards, since kind is not cleared at
        // an item's end.
        const bool inItem = !kind.isEmpty();
        if (element == QLatin1String("description") && attributes.hasAttribute("title")) {
            *classDescription = value("description");
        } else if (element == QLatin1String("attributes")) {
            startItem("attribute");
            put(current(), QStringLiteral("writable"), value("rwType"));
            // An unpolled attribute must have polledPeriod 0 in the xmi rather than nothing,
            // because the code's side writes the number 0 as text and put() keeps it.
            put(current(), QStringLiteral("polling"), value("polledPeriod"));
            // Being written at start has a meaning only for a memorized attribute, so both sides
            // leave memorized_at_init out otherwise.
            put(current(), QStringLiteral("memorized"), value("memorized"));
            if (value("memorized") == QLatin1String("true"))
                put(current(), QStringLiteral("memorized_at_init"), value("memorizedAtInit"));
        } else if (element == QLatin1String("dataType") && inItem) {
            put(current(), QStringLiteral("type"), tangoType(value("xsi:type")));
        } else if (element == QLatin1String("properties") && inItem) {
            putAll(current(), attributes, propertyNames);
        } else if (element == QLatin1String("eventCriteria") && inItem) {
            putAll(current(), attributes, eventNames);
        } else if (element == QLatin1String("evArchiveCriteria") && inItem) {
            putAll(current(), attributes, archiveNames);
        } else if (element == QLatin1String("commands")) {
            startItem("command");
            put(current(), QStringLiteral("level"), value("displayLevel"));
            put(current(), QStringLiteral("polling"), value("polledPeriod"));
            commandDescription = value("description");
            inherited.clear();
        } else if ((element == QLatin1String("argin") || element == QLatin1String("argout")) &&
                   inItem) {
            const QString side =
                element == QLatin1String("argin") ? QStringLiteral("in") : QStringLiteral("out");
            put(current(), side + QStringLiteral("_type_desc"), value("description"));
            // Steps from argin or argout to its child, which holds the type. The description is
            // taken before this, from the parent's attributes.
            xml.readNextStartElement(); // its <type>
            const QString type = tangoType(xml.attributes().value(QLatin1String("xsi:type")));
            put(current(), side + QStringLiteral("_type"), type);
            if (side == QLatin1String("in"))
                voidArgin = type == QLatin1String("DevVoid");
        } else if (element == QLatin1String("status") && inItem) {
            // Used at the command's closing tag. It is cleared at each opening tag, so a command
            // without a status element does not take over the previous one's value.
            inherited = value("inherited");
        } else if (element == QLatin1String("deviceProperties")) {
            startItem("property");
            put(current(), QStringLiteral("description"), value("description"));
        } else if (element == QLatin1String("DefaultPropValue") && inItem) {
            // readElementText() also consumes the closing tag. With several values in one property
            // the last non-empty one stays, since put() replaces.
            put(current(), QStringLiteral("default"), xml.readElementText());
        } else if (element == QLatin1String("states")) {
            startItem("state");
            put(current(), QStringLiteral("description"), value("description"));
        }
    }
    // After a parse error the items read so far are still returned, so the caller has to look at
    // problem before using them.
    if (xml.hasError())
        *problem = path + QStringLiteral(": ") + xml.errorString();
    return items;
}

QString writeType(Tango::AttrWriteType type)
{
    switch (type) {
    case Tango::READ:
        return QStringLiteral("READ");
    case Tango::READ_WITH_WRITE:
        return QStringLiteral("READ_WITH_WRITE");
    case Tango::WRITE:
        return QStringLiteral("WRITE");
    case Tango::READ_WRITE:
        return QStringLiteral("READ_WRITE");
    case Tango::WT_UNKNOWN:
        break;
    }
    return QStringLiteral("unknown");
}

QString level(Tango::DispLevel level)
{
    return level == Tango::EXPERT ? QStringLiteral("EXPERT") : QStringLiteral("OPERATOR");
}

QString boolean(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

/// The Tango state of each condition the device decides; a new condition fails to build
/// here until it has a state, and then this test until the xmi describes it.
QString stateName(Condition condition)
{
    switch (condition) {
    case Condition::On:
        return QStringLiteral("ON");
    case Condition::Off:
        return QStringLiteral("OFF");
    case Condition::Moving:
        return QStringLiteral("MOVING");
    case Condition::Alarm:
        return QStringLiteral("ALARM");
    case Condition::Fault:
        return QStringLiteral("FAULT");
    case Condition::Unknown:
        return QStringLiteral("UNKNOWN");
    }
    return QString();
}

QStringList lines(const Fields &fields)
{
    // QMap iterates by key, so the lines come out sorted whatever order the fields were put in,
    // and two equal sets of fields give equal lists. QCOMPARE can then name the first line that
    // differs.
    QStringList shown;
    for (auto field = fields.begin(); field != fields.end(); ++field)
        shown.append(field.key() + QStringLiteral(" = ") + field.value());
    return shown;
}

QStringList names(const QList<std::pair<QString, Fields>> &list)
{
    QStringList shown;
    for (const auto &item : list)
        shown.append(item.first);
    return shown;
}

} // namespace

// Compares two descriptions of the same class, one read from the xmi and one built from the Tango
// objects. initTestCase fills both before the other tests and their data functions run; Qt Test
// skips those if it fails.
class TangoClassDocTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameItemsInTheSameOrder_data();
    void sameItemsInTheSameOrder();
    void sameFields_data();
    void sameFields();
    void classDescription();
    void pageShowsEveryItem();

private:
    // Not const, since operator[] is used for lookup; a kind that was not found then reads as an
    // empty list.
    Items xmi;
    Items code;
    QString xmiClassDescription;
};

void TangoClassDocTest::initTestCase()
{
    QString problem;
    xmi = readXmi(QStringLiteral(VP_TANGO_XMI), &xmiClassDescription, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // The loop owns the attributes: unique_ptr frees each one at the end of its turn, so the
    // fields hold copies of its texts.
    for (Tango::Attr *made : classAttributes()) {
        const std::unique_ptr<Tango::Attr> attribute(made);
        Fields fields;
        put(fields, QStringLiteral("type"), tangoType(attribute->get_type()));
        put(fields, QStringLiteral("writable"), writeType(attribute->get_writable()));
        put(fields, QStringLiteral("polling"), QString::number(attribute->get_polling_period()));
        put(fields, QStringLiteral("memorized"), boolean(attribute->get_memorized()));
        if (attribute->get_memorized())
            put(fields, QStringLiteral("memorized_at_init"),
                boolean(attribute->get_memorized_init()));
        for (Tango::AttrProperty &property : attribute->get_user_default_properties())
            put(fields, QString::fromStdString(property.get_name()),
                QString::fromStdString(property.get_value()));
        code["attribute"].append({QString::fromStdString(attribute->get_name()), fields});
    }

    // Tango's own State and Status, which the class polls.
    for (const char *name : {"State", "Status"}) {
        const bool state = name == std::string("State");
        // Added before the loop over classCommands(), so the xmi has to list State and Status
        // ahead of the class's own commands. The description fields are left out, as readXmi
        // removes them for inherited commands.
        code["command"].append(
            {QLatin1String(name),
             Fields{{"in_type", tangoType(Tango::DEV_VOID)},
                    {"out_type", tangoType(state ? Tango::DEV_STATE : Tango::DEV_STRING)},
                    {"level", level(Tango::OPERATOR)},
                    {"polling", QString::number(fastPollMs)}}});
    }
    for (Tango::Command *made : classCommands()) {
        const std::unique_ptr<Tango::Command> command(made);
        Fields fields;
        put(fields, QStringLiteral("in_type"), tangoType(command->get_in_type()));
        put(fields, QStringLiteral("out_type"), tangoType(command->get_out_type()));
        const QString inDescription = QString::fromStdString(command->get_in_type_desc());
        put(fields, QStringLiteral("in_type_desc"), inDescription);
        put(fields, QStringLiteral("out_type_desc"),
            QString::fromStdString(command->get_out_type_desc()));
        if (command->get_in_type() == Tango::DEV_VOID)
            put(fields, QStringLiteral("description"), inDescription);
        put(fields, QStringLiteral("level"), level(command->get_disp_level()));
        // The period is fixed here, not asked of the command, so the xmi must say polledPeriod 0
        // for each of these. A command that becomes polled needs this line changed too.
        put(fields, QStringLiteral("polling"), QStringLiteral("0"));
        code["command"].append({QString::fromStdString(command->get_name()), fields});
    }

    for (const PropertyDefault &property : propertyDefaults()) {
        Fields fields;
        put(fields, QStringLiteral("description"), QString::fromStdString(property.description));
        put(fields, QStringLiteral("default"), QString::fromStdString(property.value));
        code["property"].append({QString::fromStdString(property.name), fields});
    }

    // Each state's meaning is the xmi's own: the code gives only the names.
    for (int condition = 0; condition <= int(Condition::Unknown); ++condition) {
        const QString name = stateName(Condition(condition));
        const auto described = std::find_if(xmi["state"].begin(), xmi["state"].end(),
                                            [&](const auto &item) { return item.first == name; });
        Fields fields;
        if (described != xmi["state"].end())
            put(fields, QStringLiteral("description"),
                described->second.value(QStringLiteral("description")));
        // The description was copied from the xmi, so comparing it proves nothing; for a state,
        // sameFields asks instead that there is one.
        code["state"].append({name, fields});
    }
}

void TangoClassDocTest::sameItemsInTheSameOrder_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"attribute", "command", "property", "state"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

// Jive lists the items in the order the class declares them; the documentation, in the
// xmi's order, lists them alike.
void TangoClassDocTest::sameItemsInTheSameOrder()
{
    QFETCH(QString, kind);
    // The one place that catches an item the xmi has and the class lacks, since sameFields goes
    // through the class's items.
    QCOMPARE(names(xmi[kind]), names(code[kind]));
}

void TangoClassDocTest::sameFields_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("inCode");
    // Qt Test calls data functions after initTestCase, so code is already filled here. The row's
    // name, for instance "command State", tells which item failed.
    for (const auto &[kind, list] : code)
        for (const auto &[name, fields] : list)
            QTest::addRow("%s %s", qPrintable(kind), qPrintable(name))
                << kind << name << lines(fields);
}

void TangoClassDocTest::sameFields()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QStringList, inCode);

    const auto described = std::find_if(xmi[kind].begin(), xmi[kind].end(),
                                        [&](const auto &item) { return item.first == name; });
    // A failed QVERIFY2 returns from the function, so described is not dereferenced at the end of
    // the list.
    QVERIFY2(described != xmi[kind].end(), qPrintable("the xmi lacks the " + kind + " " + name));
    if (kind == QLatin1String("state"))
        QVERIFY2(described->second.contains(QStringLiteral("description")),
                 qPrintable("the xmi does not say what " + name + " means"));
    QCOMPARE(lines(described->second), inCode);
}

void TangoClassDocTest::classDescription()
{
    // The namespace is needed: inside this class the bare name finds the test function.
    QCOMPARE(xmiClassDescription, QString::fromLatin1(PolvanePowerSupply_ns::classDescription));
}

// The page made from the xmi has a row for every item the xmi describes.
void TangoClassDocTest::pageShowsEveryItem()
{
    QFile file(QStringLiteral(VP_TANGO_CLASS_PAGE));
    QVERIFY2(file.open(QIODevice::ReadOnly), VP_TANGO_CLASS_PAGE " cannot be read");
    const QString page = QString::fromUtf8(file.readAll());
    // Collected rather than checked one by one, so a failure names every row that is lacking. A
    // row is found by its id, such as command-State.
    QStringList missing;
    for (const auto &[kind, list] : xmi)
        for (const auto &[name, fields] : list)
            if (!page.contains(QStringLiteral("<tr id=\"%1-%2\">").arg(kind, name)))
                missing.append(kind + QLatin1Char(' ') + name);
    QVERIFY2(missing.isEmpty(), qPrintable("the page lacks " + missing.join(QStringLiteral(", "))));
    QVERIFY(page.contains(QString::fromLatin1(PolvanePowerSupply_ns::classDescription)));
}

QTEST_GUILESS_MAIN(TangoClassDocTest)
#include "tst_tango_classdoc.moc"
