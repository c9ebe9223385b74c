import QtQuick
import QtQuick.Controls
import QtTest
import App

Item {
    id: root
    width: 800
    height: 600

    Component {
        id: stack
        Navigator {
            anchors.fill: parent
            initialItem: Item {}
        }
    }
    Component {
        id: guardedPage
        FocusScope {
            property bool allow: false
            property int refusals: 0
            PopGuard {
                canPop: parent.allow
                onPopRefused: parent.refusals++
            }
        }
    }
    Component {
        id: dialog
        Popup {
            id: popupRoot
            property var result: null
            property bool allow: true
            property int refusals: 0
            width: 100
            height: 100
            contentItem: Item {
                PopGuard {
                    canPop: popupRoot.allow
                    onPopRefused: popupRoot.refusals++
                }
            }
        }
    }

    TestCase {
        name: "Navigator"
        when: windowShown
        visible: true

        function test_pushSettlesWithThePopResult() {
            const navigator = createTemporaryObject(stack, root)
            let answer = "pending"
            navigator.pushPage(guardedPage, { allow: true }).then(value => { answer = value })
            compare(navigator.depth, 2)
            verify(navigator.popPage("picked"))
            tryVerify(() => answer === "picked", 30000)
            verify(!navigator.popPage("never the first page"))
            // A page removed some other way settles with null.
            navigator.pushPage(guardedPage, { allow: true }).then(value => { answer = value })
            navigator.pop()
            tryVerify(() => answer === null, 30000)
        }

        function test_aRefusingPageRunsItsHandlerInsteadOfPopping() {
            const navigator = createTemporaryObject(stack, root)
            let settled = false
            navigator.pushPage(guardedPage).then(() => { settled = true })
            const page = navigator.currentItem
            verify(!navigator.maybePop())
            compare(page.refusals, 1)
            compare(navigator.depth, 2)
            page.allow = true
            verify(navigator.maybePop())
            tryVerify(() => settled, 30000)
        }

        function test_anOpenDialogIsTheTopRoute() {
            const navigator = createTemporaryObject(stack, root)
            let answer = "pending"
            navigator.showDialog(dialog, { allow: false }).then(value => { answer = value })
            tryVerify(() => navigator.dialogOpen, 30000)
            const popup = navigator._dialogs[0].popup
            verify(!navigator.maybePop())
            compare(popup.refusals, 1)
            popup.result = 7
            popup.close()
            tryVerify(() => answer === 7, 30000)
            verify(!navigator.dialogOpen)
        }
    }
}
