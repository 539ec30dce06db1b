// SPDX-License-Identifier: MIT
#include "app/visualpolvane.h"

#include "app/version.h"

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTextStream>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The first line of a text file without surrounding white space, or nothing.
QString firstLine(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty string as one whose first line is blank,
    // so callers need a single isEmpty test for both.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream stream(&file);
    return stream.readLine().trimmed();
}

// The maker's site as the build was configured, shown as its address without the scheme and
// followed by a line break; nothing when the build names no site, rather than a made-up one.
QString vendorLink()
{
    const QUrl site(QStringLiteral(VP_VENDOR_URL));
    if (site.isEmpty())
        return QString();
    // The shown text is the host and path only: a path of /shop/ appears as /shop, while a port or
    // query stays in the link target and out of sight.
    const QString address = site.host() + site.adjusted(QUrl::StripTrailingSlash).path();
    // Both strings go into one arg call, so a percent sequence inside the first, such as %20, is
    // not taken for a place marker when the second is filled in.
    return QStringLiteral("<a href='%1'>%2</a><br>")
        .arg(site.toString().toHtmlEscaped(), address.toHtmlEscaped());
}

} // namespace

namespace panel {

QString versionFromFiles(const QString &versionPath, const QString &buildPath)
{
    const QString version = firstLine(versionPath);
    const QString build = firstLine(buildPath);
    // Half a version is never shown: with "1.4" and "27" the result is 1.4.27, but with either one
    // empty it is Unknown.
    if (version.isEmpty() || build.isEmpty())
        return QStringLiteral("Unknown");
    return version + QLatin1Char('.') + build;
}

} // namespace panel

// Only forwards to the free function that main also calls for --version, where no window exists,
// so both places show the same text.
QString VisualPolvane::readVersionAndBuildnumber(const QString &versionPath,
                                                 const QString &buildPath)
{
    return panel::versionFromFiles(versionPath, buildPath);
}

void VisualPolvane::about_Polvane()
{
    const QString version = readVersionAndBuildnumber(QStringLiteral(":/files/version"),
                                                      QStringLiteral(":/files/buildnumber"));
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("About Visual Polvane"));
    dialog.setModal(true);
    dialog.setMinimumSize(450, 350);

    const QString text =
        QStringLiteral("<div align='center'>") + QStringLiteral("<h2>Visual Polvane</h2>") +
        QStringLiteral("<p><b>Visual Polvane</b> v") + version + QStringLiteral("<br><br></p>") +
        QStringLiteral("<p>Copyright &copy; 2026 Korvint Instruments srl. "
                       "All rights reserved.</p>") +
        QStringLiteral("<p>Korvint Instruments srl<br>") + vendorLink() + QStringLiteral("</div>");

    auto *label = new QLabel(text, &dialog);
    label->setTextFormat(Qt::RichText);
    // Makes the link respond to mouse and keyboard; setOpenExternalLinks then hands it to the
    // desktop's browser instead of emitting linkActivated.
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label->setOpenExternalLinks(true);
    label->setWordWrap(true);

    auto *ok = new QPushButton(QStringLiteral("OK"), &dialog);
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);

    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addWidget(ok, 0, Qt::AlignRight);

    // Blocks here in a nested event loop, so the window's timers keep firing while the box is
    // open. The dialog is on the stack and takes its child widgets with it on return.
    dialog.exec();
}
