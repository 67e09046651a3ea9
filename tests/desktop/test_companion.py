"""The companion port of the running program: the pairing code from its data folder opens it, and a
port held by another program leaves the rest of the application running.

These tests need 127.0.0.1:47613 to themselves: scripts/test.sh runs them in a network namespace of
their own (`unshare -n`), so they run whatever else uses the port on this machine."""
import os
import pathlib
import socket
import stat
import time

import pytest

from conftest import PY, wait_for

PORT = 47613


def hold_port():
    """A listening socket on the companion port; fails the test when something else already has it."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("127.0.0.1", PORT))
    except OSError as e:
        s.close()
        pytest.fail(f"port {PORT} is held by another program ({e}); run in a private network namespace: "
                    "unshare -n sh -c 'ip link set lo up && exec python3 -m pytest ...' (scripts/test.sh does)")
    s.listen(1)
    return s


def exchange(request: bytes) -> bytes:
    with socket.create_connection(("127.0.0.1", PORT), timeout=10) as s:
        s.sendall(request)
        out = b""
        while chunk := s.recv(4096):
            out += chunk
        return out


def request(method, path, token, body=b""):
    head = (f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nOrigin: chrome-extension://test\r\n"
            f"x-brv-token: {token}\r\nContent-Length: {len(body)}\r\n\r\n")
    return head.encode() + body


def status_and_body(answer: bytes):
    head, _, body = answer.partition(b"\r\n\r\n")
    return head.split(b"\r\n")[0].decode(), body.decode()


def test_the_pairing_code_opens_the_companion_port(desktop, watcher, launch_brivel):
    hold_port().close()

    launch_brivel(desktop, watcher)
    token = (desktop.data_folder / "extension-token.txt").read_text()
    assert len(token) == 32

    def pong():
        try:
            return status_and_body(exchange(request("GET", "/v1/ping", token)))
        except OSError:
            return None

    assert wait_for(pong, what="the companion port to answer") == ("HTTP/1.1 200 OK", '{"ok":true,"app":"Brivel"}')
    assert status_and_body(exchange(request("GET", "/v1/ping", "0" * 32))) == ("HTTP/1.1 403 Forbidden", '{"ok":false}')
    post = request("POST", "/v1/text", token, b'{"hash":"h","site":"example.com","title":"T","text":"hello"}')
    assert status_and_body(exchange(post)) == ("HTTP/1.1 200 OK", '{"ok":true}')


def test_a_taken_port_costs_only_the_companion_channel(desktop, watcher, launch_brivel):
    held = hold_port()
    try:
        app = launch_brivel(desktop, watcher)
        log = desktop.tmp / "brivel.log"
        line = f"Brivel: extension port {PORT} busy; extension channel off\n"
        wait_for(lambda: line in log.read_text(errors="replace"), what="the busy-port line")
        app.click("Open Brivel")
        app.wait_window("main", mapped=True)
        time.sleep(0.3)
        assert app.proc.poll() is None
        assert log.read_text(errors="replace").count(line) == 1
    finally:
        held.close()


HEX = "0123456789abcdef"
HAND_MADE = "my own code: kept as typed, 40 bytes ok!"
LONGEST = "".join(chr(0x21 + i % 94) for i in range(8177))


def ping_answer(token):
    def pong():
        try:
            return status_and_body(exchange(request("GET", "/v1/ping", token)))
        except OSError:
            return None

    return wait_for(pong, what="the companion port to answer")


@pytest.mark.parametrize("content, kept", [
    pytest.param(b"\0" * 32, None, id="32-nul-bytes"),
    pytest.param((HEX * 2 + "\n" + HEX * 2).encode(), None, id="line-feed-inside"),
    pytest.param((HEX * 2 + "\r" + HEX * 2).encode(), None, id="carriage-return-inside"),
    pytest.param(HAND_MADE.encode(), HAND_MADE, id="hand-made-40-printable"),
    pytest.param((HEX * 2 + "\n").encode(), HEX * 2, id="code-and-a-line-end"),
    pytest.param((HEX * 2 + "\r\n").encode(), HEX * 2, id="code-and-cr-lf"),
    # The longest code curl or a browser's fetch can send in the listener's 8 KiB header line.
    pytest.param(LONGEST.encode(), LONGEST, id="longest-sendable-8177-bytes"),
    pytest.param((LONGEST + "Z").encode(), None, id="one-byte-longer-8178-bytes"),
    # A browser cannot send these, and a byte-order mark or a zero-width space is invisible where
    # the user copies the code from.
    pytest.param(("\ufeff" + HEX * 2).encode(), None, id="byte-order-mark"),
    pytest.param((HEX + "\u200b" + HEX).encode(), None, id="zero-width-space"),
    pytest.param((HEX * 2 + "\u00e9").encode(), None, id="latin-1-letter"),
    pytest.param((HEX * 2 + "\u4f60\u597d").encode(), None, id="cjk"),
])
def test_a_code_no_companion_can_send_is_replaced_and_a_printable_one_is_kept(desktop, watcher, launch_brivel,
                                                                              content, kept):
    assert len(HAND_MADE) == 40
    hold_port().close()
    desktop.data_folder.mkdir(parents=True, mode=0o700)
    token = desktop.data_folder / "extension-token.txt"
    token.write_bytes(content)
    launch_brivel(desktop, watcher)
    if kept is not None:
        assert token.read_bytes() == content, "a usable code's file is not touched"
        code = kept
    else:
        code = token.read_text()
        assert len(code) == 32 and all(c in HEX for c in code), code
    assert ping_answer(code) == ("HTTP/1.1 200 OK", '{"ok":true,"app":"Brivel"}')


def test_a_huge_code_file_is_damage_and_costs_neither_time_nor_memory(desktop, watcher, launch_brivel):
    hold_port().close()
    desktop.data_folder.mkdir(parents=True, mode=0o700)
    token = desktop.data_folder / "extension-token.txt"
    with open(token, "wb") as f:
        f.write(b"Z" * 64)
        f.truncate(256 << 20)  # sparse
    app = launch_brivel(desktop, watcher)  # the tray registers within the watcher's 10 s
    code = token.read_text()
    assert len(code) == 32 and all(c in HEX for c in code), code[:64]
    assert ping_answer(code) == ("HTTP/1.1 200 OK", '{"ok":true,"app":"Brivel"}')
    peak_kib = int(next(line.split()[1] for line in open(f"/proc/{app.proc.pid}/status") if line.startswith("VmHWM:")))
    print(f"peak resident memory after start with a 256 MiB code file: {peak_kib // 1024} MiB")
    assert peak_kib < (256 << 10), "the file was read into memory"


def test_without_hard_links_three_starts_keep_one_code_on_file(desktop, watcher, launch_brivel):
    """The data folder on a file system without hard links (as on a FAT stick or many network shares):
    the first start's code is written once, and every start after it uses that code."""
    hold_port().close()
    backing = desktop.tmp / "no-links"
    backing.mkdir()
    desktop.data_folder.mkdir(parents=True)
    wrap = ["unshare", "-m", PY, str(pathlib.Path(__file__).parent / "no_link_fs.py"), str(backing),
            str(desktop.data_folder), "--"]
    token = backing / "extension-token.txt"
    codes = []
    for _ in range(3):
        app = launch_brivel(desktop, watcher, wrap)
        assert token.exists(), "the code is on file"
        code = token.read_text()
        assert len(code) == 32 and all(c in HEX for c in code), code
        assert ping_answer(code) == ("HTTP/1.1 200 OK", '{"ok":true,"app":"Brivel"}'), "the start uses the code on file"
        codes.append(code)
        app.click("Quit Brivel")
        assert app.wait_exit() == 0
    assert codes == [codes[0]] * 3
    assert stat.S_IMODE(os.stat(token).st_mode) == 0o600
    assert sorted(os.listdir(backing)) == ["extension-token.txt"]
