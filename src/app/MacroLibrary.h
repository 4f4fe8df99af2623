#pragma once

#include "model/MacroPlayer.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <optional>

class QSettings;

namespace tovrin {

class InputThread;

// The macros the user keeps: each a name, its text in the macro format, how many passes a play
// makes and how its trigger plays it, stored in the settings' "macros" array. The ones whose text
// reads are handed to the input path's player; which play comes back from it, as does a
// recording, which becomes a macro of its own. Lives on the application's thread.
class MacroLibrary : public QObject
{
    Q_OBJECT
    // A map per macro: "id", "name", "playing", and "error" (the text's first error, empty when
    // it reads), in the order they were made.
    Q_PROPERTY(QVariantList list READ list NOTIFY listChanged)
    Q_PROPERTY(bool recording READ recording NOTIFY recordingChanged)
    // What went wrong with the last file read or written, for display; empty after a success.
    Q_PROPERTY(QString fileError READ fileError NOTIFY fileErrorChanged)

public:
    static constexpr int maxMacros = 64;
    static constexpr int maxNameLength = 64;

    struct Entry
    {
        int id = 0;
        QString name;
        QString text;
        int repeat = 1;
        MacroTrigger trigger = MacroTrigger::press;
        // The game controllers' button that triggers it, by its place in allPadButtons; -1: none.
        int gamepadButton = -1;
        // The text read: its steps, or its first error.
        std::vector<MacroNode> nodes;
        std::optional<MacroError> problem;
    };

    // Reads the settings, which outlive this object, and hands the player what reads.
    MacroLibrary(QSettings &settings, const InputThread &input, QObject *parent = nullptr);
    ~MacroLibrary() override;

    const QList<Entry> &entries() const { return m_entries; }
    QVariantList list() const;
    const QList<int> &playing() const { return m_playing; }
    bool anyPlaying() const { return !m_playing.isEmpty(); }
    bool recording() const { return m_recording; }
    const QString &fileError() const { return m_fileError; }

    // A new macro with a short example text; its id, or 0 when the library is full.
    Q_INVOKABLE int create();
    Q_INVOKABLE void remove(int id);
    Q_INVOKABLE void rename(int id, const QString &name);
    Q_INVOKABLE QString name(int id) const;
    Q_INVOKABLE QString text(int id) const;
    Q_INVOKABLE void setText(int id, const QString &text);
    // "第 3 行第 5 列：…"; empty when the text reads.
    Q_INVOKABLE QString error(int id) const;
    // The line and column of the text's error, or 0 and 0.
    Q_INVOKABLE int errorLine(int id) const;
    Q_INVOKABLE int repeat(int id) const;
    // 0 repeats until stopped.
    Q_INVOKABLE void setRepeat(int id, int repeat);
    Q_INVOKABLE int trigger(int id) const;
    Q_INVOKABLE void setTrigger(int id, int trigger);
    Q_INVOKABLE int gamepadButton(int id) const;
    // The button leaves any other macro it triggered; -1 for none.
    Q_INVOKABLE void setGamepadButton(int id, int button);
    // The trigger choices, in MacroTrigger's order.
    Q_INVOKABLE static QStringList triggerLabels();

    Q_INVOKABLE void play(int id);
    Q_INVOKABLE void stop(int id);
    Q_INVOKABLE void stopAll();
    Q_INVOKABLE bool isPlaying(int id) const { return m_playing.contains(id); }

    Q_INVOKABLE void startRecording();
    // The recording becomes a new macro, whose id comes with recorded(); nothing when nothing
    // moved while it ran.
    Q_INVOKABLE void stopRecording();

    // The macro's text, as a file; false with fileError when it could not be written.
    Q_INVOKABLE bool exportTo(int id, const QUrl &file);
    // A new macro from a file, named after it; its id, or 0 with fileError.
    Q_INVOKABLE int importFrom(const QUrl &file);

    // The entries as the player takes them: the ones whose text reads.
    QList<Macro> playable() const;

Q_SIGNALS:
    void listChanged();
    void playingChanged();
    void recordingChanged();
    void fileErrorChanged();
    // A recording was kept as this macro.
    void recorded(int id);

private:
    Entry *find(int id);
    const Entry *find(int id) const;
    int add(const QString &name, const QString &text);
    // Writes the settings and hands the player the new list.
    void changed();
    // The player's and the game controllers' share of the library, to the input path.
    void handOver() const;
    void load();
    void save();
    void setPlaying(const QList<int> &playing);
    void setRecording(bool recording);
    void setFileError(const QString &error);
    void keepRecording(const QString &text);

    QSettings &m_settings;
    const InputThread &m_input;
    QList<Entry> m_entries;
    QList<int> m_playing;
    bool m_recording = false;
    QString m_fileError;
    QMetaObject::Connection m_playingWatch;
};

} // namespace tovrin
