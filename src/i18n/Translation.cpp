#include "Translation.h"

#include "I18nLog.h"

#include <QCoreApplication>

#include <clocale>

namespace tovrin {

using namespace Qt::StringLiterals;

TextLanguage chooseTextLanguage(const QStringList &uiLanguages)
{
    for (const QString &tag : uiLanguages) {
        // The language is the tag's first part: "zh" of "zh-Hant-TW", "en" of "en_GB.UTF-8".
        qsizetype end = 0;
        while (end < tag.size() && tag[end].isLetter())
            ++end;
        const QString language = tag.first(end).toLower();
        if (language == u"zh")
            return TextLanguage::chinese;
        if (language == u"en")
            return TextLanguage::english;
    }
    return TextLanguage::english;
}

Translation::Translation(TextLanguage language) : m_language(language)
{
    if (language == TextLanguage::chinese)
        return;
    if (!m_translator.load(u":/i18n/tovrin_en.qm"_s)) {
        qCWarning(lcI18n, "the English translation is missing from the program");
        m_ok = false;
        return;
    }
    m_installed = QCoreApplication::installTranslator(&m_translator);
    m_ok = m_installed;
    if (const char *messages = std::setlocale(LC_MESSAGES, nullptr))
        m_messagesBefore = messages;
    std::setlocale(LC_MESSAGES, "C");
}

Translation::~Translation()
{
    if (m_installed)
        QCoreApplication::removeTranslator(&m_translator);
    if (!m_messagesBefore.empty())
        std::setlocale(LC_MESSAGES, m_messagesBefore.c_str());
}

} // namespace tovrin
