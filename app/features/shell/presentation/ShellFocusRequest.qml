pragma Singleton
import QtQuick

// Every change of `value` sends focus back to the shell's navigation.
QtObject {
    property int value: 0
}
