#pragma once

#include <QStringList>
#include <QTranslator>

#include <string>

namespace tovrin {

// The language of Tovrin's texts. Chinese is the source language: its texts need no translation.
enum class TextLanguage : quint8 { chinese, english };

// Chinese when the first of the user's languages that is Chinese or English is Chinese; English
// otherwise, also on a desktop in a language Tovrin has no translation for, whose user reads
// English sooner than Chinese. Takes QLocale::uiLanguages() ("zh-CN", "en_GB", "fr"...).
TextLanguage chooseTextLanguage(const QStringList &uiLanguages);

// The texts of one language, in force for as long as this lives. For English: the compiled-in
// translation, and the C library's own messages (errno texts, failed name lookups) in its untranslated
// English, since they are shown inside Tovrin's texts. Make it before any text is built.
class Translation
{
public:
    explicit Translation(TextLanguage language);
    ~Translation();
    Translation(const Translation &) = delete;
    Translation &operator=(const Translation &) = delete;

    TextLanguage language() const { return m_language; }
    // False when the translation the language needs could not be loaded.
    bool ok() const { return m_ok; }

private:
    TextLanguage m_language;
    QTranslator m_translator;
    std::string m_messagesBefore;
    bool m_installed = false;
    bool m_ok = true;
};

} // namespace tovrin
