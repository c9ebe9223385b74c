import QtQuick

// Every text the app shows. Plain unless a caller composes markup itself from escaped parts: Qt's
// default guesses rich text from the string, which would render markup in outside data (titles,
// dates, channel names) and fetch any <img> it names.
Text {
    textFormat: Text.PlainText
}
