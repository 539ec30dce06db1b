// SPDX-License-Identifier: MIT
#include "app/translation.h"

#include <QCoreApplication>
#include <QTranslator>

// The compiled translation sits in the panel's library, which only the call below pulls in.
static void registerTranslationResource()
{
    Q_INIT_RESOURCE(translations);
}

namespace panel {

void installTranslation()
{
    static QTranslator *installed = nullptr;
    if (installed)
        return;
    registerTranslationResource();
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral(":/translations/visualpolvane_en.qm"))) {
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
}

} // namespace panel
