"""The page's views in the real program: text typed into the main page through the accessibility
tree is scored, its band shows in the main window, the tray tooltip and the floating gauge."""
import json
import pathlib
import subprocess

from conftest import PY, wait_for

HERE = pathlib.Path(__file__).resolve().parent
# Long enough (over 80 words) for a reading that is not of low confidence, whose gauge subline
# then names the source.
TEXT = (
    "Furthermore, it is important to note that seamless communication plays a crucial role in fostering a "
    "culture of collaboration. Moreover, leaders who harness the power of transparent dialogue unlock the "
    "full potential of their teams. Additionally, a wide range of tools can streamline your workflow, "
    "enhance productivity and deliver valuable insights. Ultimately, communication is not just about "
    "sharing information but also about building meaningful relationships. In conclusion, by fostering a "
    "culture of openness, organizations can navigate the complexities of modern work with confidence and "
    "unlock lasting success for every team member."
)


def page_a11y(desktop, app, *args, timeout=120):
    out = subprocess.run([PY, str(HERE / "page_a11y.py"), str(app.proc.pid), *args], env=desktop.env,
                         capture_output=True, text=True, timeout=timeout)
    assert out.returncode == 0, out.stderr[-2000:]
    return json.loads(out.stdout.strip().splitlines()[-1])


def test_a_pasted_text_is_scored_in_both_windows_and_the_tray(desktop, watcher, launch_brivel):
    app = launch_brivel(desktop, watcher)
    app.click("Show/Hide Floating Gauge")
    app.wait_window("gauge", mapped=True)
    app.click("Open Brivel")
    app.wait_window("main", mapped=True)

    reading = page_a11y(desktop, app, "score", TEXT)
    assert reading["band"] in ("Low", "Mixed", "High")
    assert reading["meter"] == f"AI likelihood: {reading['band']}"
    wait_for(lambda: app.tooltip() == f"Brivel: {reading['band']}", what="the tray tooltip")

    # The gauge shows the forwarded reading under the paste label.
    def gauge_shows_it():
        for page in page_a11y(desktop, app, "pages"):
            texts = [text for _, _, text in page]
            names = [name for _, name, _ in page]
            if "Pasted text" in texts and "Score text" not in names:
                return page
        return None

    gauge = wait_for(gauge_shows_it, 20, interval=0.5, what="the gauge to show the reading")
    assert reading["band"] in [text for _, _, text in gauge]
    assert f"AI likelihood: {reading['band']}" in [name for _, name, _ in gauge]

    app.click("Quit Brivel")
    assert app.wait_exit() == 0
