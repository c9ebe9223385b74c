import QtQuick
import QtTest
import App

// RoundedClip cuts its content to the curve with its own shader: the corners show what lies
// under it, the edges and the middle its content, and a radius of 0 is a plain clip. A shader
// that failed to load would leave the whole box empty.
TestCase {
    id: test
    name: "RoundedClip"
    when: windowShown
    visible: true
    width: 200
    height: 200

    Component {
        id: scene
        Rectangle {  // white around a blue box clipped to a red content larger than it
            property alias clipRadius: clipped.radius
            width: 160
            height: 100
            color: "white"
            Rectangle {
                width: 100
                height: 60
                color: "blue"
                RoundedClip {
                    id: clipped
                    anchors.fill: parent
                    Rectangle { width: 140; height: 100; color: "red" }
                }
            }
        }
    }

    function pixel(image, x, y) {
        const c = image.pixel(x, y)
        return [Math.round(c.r * 255), Math.round(c.g * 255), Math.round(c.b * 255)]
    }

    function test_cut() {
        const data = [
            // radius, point, expected colour
            { radius: 12, x: 0, y: 0, colour: [0, 0, 255] },     // each corner is cut
            { radius: 12, x: 99, y: 0, colour: [0, 0, 255] },
            { radius: 12, x: 0, y: 59, colour: [0, 0, 255] },
            { radius: 12, x: 99, y: 59, colour: [0, 0, 255] },
            { radius: 12, x: 50, y: 0, colour: [255, 0, 0] },    // an edge is not
            { radius: 12, x: 0, y: 30, colour: [255, 0, 0] },
            { radius: 12, x: 50, y: 30, colour: [255, 0, 0] },
            { radius: 12, x: 6, y: 6, colour: [255, 0, 0] },     // inside the curve
            { radius: 0, x: 0, y: 0, colour: [255, 0, 0] },      // a plain clip keeps the corners
            { radius: 0, x: 99, y: 59, colour: [255, 0, 0] },
            { radius: 12, x: 120, y: 30, colour: [255, 255, 255] },  // nothing spills out
            { radius: 0, x: 50, y: 80, colour: [255, 255, 255] },
        ]
        for (const d of data) {
            const item = createTemporaryObject(scene, test, { clipRadius: d.radius })
            waitForRendering(item)
            const image = grabImage(item)
            compare(pixel(image, d.x, d.y), d.colour, "radius " + d.radius + " at " + d.x + "," + d.y)
        }
    }
}
