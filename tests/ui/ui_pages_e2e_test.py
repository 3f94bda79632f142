"""OrchardUI's publishing page end to end, under Wine in a virtual desktop
(so that frames and captions are drawn), driven from outside by ui_driver.

Against the real OrchardSvc whose P2P core is logged in to the P2P doubles:
a directory is added from the tree's dialog, its files reach "published" in
the list, one is cancelled, a published file's links match the server's
record, and its links are exported to Notepad (then again, with a copy to
the clipboard, into the same window) and compared with command 49's answer.

Against the control-server double, in Chinese and in English: a directory
of a few thousand files and the unpublished view with realistic names (the
time of a refresh is printed, not asserted), every file with its state in
the order of its path, sorting by a column with files of one state in the
server's order across reloads, a selection kept across reloads, "publish
all files" sending each file once, and screenshots of the page and of the
add-directory and export dialogs in build/win/ui-screenshots/, each looked at
for the texts it must show (and the page for its status bar drawn whole).
"""

import hashlib
import os
import random
import socket
import struct
import subprocess
import sys
import tempfile
import shutil
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "p2p"))
import orchard_channel as oc  # noqa: E402
from orchard_proc import WineProcess, remove_work_dir, wait_until  # noqa: E402
from orchard_server import FILE_RECORD, parse_file, win  # noqa: E402
from p2p_doubles import Doubles, free_port  # noqa: E402
from ui_e2e_test import Driver, check, parse_args, prepare  # noqa: E402
from ui_real_server_test import ServerFolder, write_ini  # noqa: E402
from ui_server_double import UiServerDouble, default_replies, name_field, path_field  # noqa: E402

DESKTOP = "orchard_pages"
DESKTOP_SIZE = "1280x900"
IDOK, IDCANCEL = 1, 2
VK_LEFT = 0x25
EXIT_COMMAND = 2003
PUBLISHED = 8
# The export dialog's choices and buttons, each of which shows its text.
EXPORT_TEXTS = [1152, 1153, 1154, 1155, 1157, 1156, 1105, 1100, 1099]

TEXTS = {
    "zh": {"add": "发布新文件夹", "export": "导出设置", "published": "已经发布", "not published": "未发布",
           "unpublished root": "所有未发布", "copied": "地址列表已经复制到剪贴版，可以直接粘贴",
           "unpublished count": "未发布文件(%d)", "publish all": "发布所有文件"},
    "en": {"add": "Publish a new folder", "export": "Export settings", "published": "Published",
           "not published": "Not published", "unpublished root": "All unpublished",
           "copied": "The address list has been copied to the clipboard", "unpublished count": "Unpublished files (%d)",
           "publish all": "Publish all files"},
}
# The state column's text of each state a record may hold (state 1 shows none).
STATE_TEXTS = {
    "zh": {1: "", 2: "发布后，变化", 5: "未发布", 6: "等待发布", 7: "正在发布", 8: "已经发布"},
    "en": {1: "", 2: "Changed after publishing", 5: "Not published", 6: "Waiting", 7: "Publishing", 8: "Published"},
}


class PageDriver(Driver):
    """The driver working in a virtual desktop, with the page's controls at hand."""

    def __init__(self, wine, folder, desktop):
        super().__init__(wine, folder)
        self.desktop = desktop

    def run(self, *args):
        # A UTF-8 locale, so that Chinese paths reach the driver's command line whole.
        r = subprocess.run([self.wine, os.path.join(self.folder, "ui_driver.exe"), "--desktop", self.desktop]
                           + [str(a) for a in args], capture_output=True, text=True, encoding="utf-8", errors="replace",
                           timeout=120, env=dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8"))
        self.last_error = r.returncode, r.stderr[-600:]  # for a check that has to say why a look-up came back empty
        return r.returncode, r.stdout

    def rows(self, list_hwnd):
        """The list's header and rows: lists of cells; a selected row ends with "*"."""
        lines = self.run("list-rows", list_hwnd)[1].split("\n")
        table = [line.split("\t") for line in lines if line]
        return (table[0], table[1:]) if table else ([], [])

    def tree(self, tree_hwnd):
        items = []
        for line in self.out("tree-items", tree_hwnd).split("\n"):
            parts = line.split("\t")
            if len(parts) >= 3:
                items.append({"item": parts[0], "level": int(parts[1]), "text": parts[2], "selected": len(parts) > 3})
        return items

    def wait_class(self, cls, title_part, timeout=30):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for w in self.windows():
                if w["cls"] == cls and title_part in w["title"] and w["visible"]:
                    return w["hwnd"]
            time.sleep(0.3)
        return None

    def child_of_class(self, hwnd, cls):
        for c in self.children(hwnd):
            if c["cls"] == cls:
                return c["hwnd"]
        return None

    def shot(self, hwnd, shots, name, inked=(), bar=False, blank=()):
        """A screenshot and its look (see Driver.screenshot)."""
        png = os.path.join(shots, name + ".png")
        check(self.screenshot(hwnd, png, inked, bar, blank), "screenshot " + png)


def start_ui_in_desktop(wine, folder, locale, desktop):
    env = dict(os.environ, LC_ALL=locale, LANG=locale)
    return WineProcess(wine, folder, "explorer", ("/desktop=%s,%s" % (desktop, DESKTOP_SIZE), "OrchardUI.exe"), env=env)


def link_cjk_font(wine):
    """Windows links a CJK font behind the dialog font, so that an English UI
    shows Chinese file names; the Wine prefix is told to do the same with the
    CJK font the machine has."""
    key = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink"
    for face in ("Tahoma", "MS Shell Dlg", "MS Shell Dlg 2", "DejaVu Sans"):
        subprocess.run([wine, "reg", "add", key, "/v", face, "/t", "REG_MULTI_SZ", "/d",
                        "wqy-microhei.ttc,WenQuanYi Micro Hei", "/f"], capture_output=True, timeout=60)


def leave(drv, main, ui):
    """Exit from the menu; Notepad windows opened by the export are closed too."""
    for w in drv.windows():
        if w["cls"] == "Notepad":
            drv.run("post", w["hwnd"], 0x0010)  # WM_CLOSE
    drv.run("command", main, EXIT_COMMAND)
    check(drv.wait_gone(main, 30), "exit from the menu ends OrchardUI")


def open_publishing_page(drv, main):
    """Switches to the first tab as the keyboard would; the page's tree, list and panes."""
    for _ in range(3):
        drv.run("key", main, 1095, VK_LEFT)
        time.sleep(0.3)
    check(drv.out("tab", main, 1095).endswith("current=0"), "the first tab is shown")
    tree, tree_pane = drv.item(main, 1089)
    files, files_pane = drv.item(main, 1018)
    check(tree is not None and files is not None, "the publishing page has its tree and its list")
    return tree, tree_pane, files, files_pane


def widen_tree(drv, main, width=240):
    """Drags the splitter's bar from its first place, as a user would to read the names."""
    splitter = next((c["hwnd"] for c in drv.children(main) if c["cls"] == "OrchardSplitter"), None)
    if check(splitter is not None, "the page has its splitter"):
        drv.run("drag", splitter, 82, 200, width + 2, 200)


def wait_rows(drv, files, predicate, timeout):
    last = [None]

    def ready():
        last[0] = drv.rows(files)
        return predicate(last[0][1])
    ok = wait_until(ready, timeout, step=0.5)
    return ok, last[0]


def export_lines(text):
    return [line for line in text.replace("\\n", "\n").replace("\r\n", "\n").split("\n") if line]


def export_file_bytes(wine):
    """"Orchard-Export URL" as OrchardUI wrote it in the user's templates folder."""
    query = subprocess.run([wine, "reg", "query", r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders",
                            "/v", "Templates"], capture_output=True, text=True, timeout=60).stdout
    folder = query.split("REG_SZ", 1)[-1].strip()
    unix = subprocess.run([wine, "winepath", "-u", folder], capture_output=True, text=True, timeout=60).stdout.strip()
    try:
        with open(os.path.join(unix, "Orchard-Export URL"), "rb") as f:
            return f.read()
    except OSError:
        return b""


# ---------------------------------------------------------------- real server

def make_media(root):
    folder = os.path.join(root, "节目 Orchard e2e")
    os.makedirs(folder)
    rng = random.Random(7)
    names = ["第01集 开播.avi", "Episode 02 - The Long Road.mkv", "c.mp4"]
    for i, name in enumerate(names):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(bytes(rng.getrandbits(8) for _ in range(48 * 1024 + 1000 * i)))
    return folder, names


def server_listing(path):
    with oc.ChannelClient() as c:
        status, payload = oc.split_status(c.send(oc.command(34, path_field(path))))
    files = {}
    if status == 200 and len(payload) >= 4:
        n, = struct.unpack_from("<I", payload)
        for i in range(n):
            raw = payload[4 + i * FILE_RECORD: 4 + (i + 1) * FILE_RECORD]
            if len(raw) < FILE_RECORD:
                break
            record = parse_file(raw)
            files[record["name"].rsplit("\\", 1)[-1]] = record
    return files


def server_export(path, kind, naming, sort=0):
    request = struct.pack("<IIIQQ", kind, naming, sort, 0, 0) + path_field("") + path_field(path)
    with oc.ChannelClient() as c:
        status, payload = oc.split_status(c.send(oc.command(49, request)))
    if status != 200 or len(payload) < 4:
        return ""
    n, = struct.unpack_from("<I", payload)
    return payload[4:4 + 2 * n].decode("utf-16-le")


def publishing_server(wine, bin_dir):
    """The P2P doubles, started, and a server folder pointed at them."""
    doubles = Doubles(cp_port=free_port(socket.SOCK_DGRAM), cp_tcp_port=0, sp_port=free_port(socket.SOCK_DGRAM),
                      up_port=free_port(socket.SOCK_STREAM), nat_port=free_port(socket.SOCK_DGRAM), echo=False)
    doubles.start()
    server = ServerFolder(wine, bin_dir, doubles)
    # The lookup and report server: a port nobody listens on, so every file is hashed at once.
    write_ini(server.folder, "P2SCfg.ini", "[Serv]\nHost=127.0.0.1\nPort=%d\n" % free_port(socket.SOCK_STREAM))
    return doubles, server


def against_real_server(wine, bin_dir, shots):
    doubles, server = publishing_server(wine, bin_dir)
    media_root = tempfile.mkdtemp(prefix="orchard_pages_media_")
    media, names = make_media(media_root)
    folder = prepare(bin_dir, ["OrchardUI.exe", "ui_driver.exe"])
    write_ini(folder, "od_ui_cfg.ini", "[user]\nUrlFmt=1\nNameFmt=0\nSort=0\n[site]\ncount=1\nlastconn=127.0.0.1\n"
              "[site_1]\naddress=127.0.0.1\nport=9090\nauto=1\n")
    drv = PageDriver(wine, folder, DESKTOP + "_real")
    t = TEXTS["zh"]
    ui = None
    # A Chinese system: the P2P core opens the shared files by their ANSI (GBK) paths.
    language = os.environ.get("LANG")
    os.environ["LANG"] = "zh_CN.UTF-8"
    try:
        if not server.start(0):
            return
        ui = start_ui_in_desktop(wine, folder, "zh_CN.UTF-8", drv.desktop)
        main = drv.wait_window("Orchard", 60)
        if not check(main is not None, "OrchardUI logs in to OrchardSvc in the virtual desktop"):
            return
        drv.run("move", main, 40, 20, 1180, 820)
        tree, tree_pane, files, files_pane = open_publishing_page(drv, main)
        widen_tree(drv, main)

        # Add the directory from the tree's dialog.
        drv.run("command", tree_pane, 1004)
        add = drv.wait_window(t["add"], 20)
        if not check(add is not None, "the add-directory dialog opens"):
            return
        drv.run("set-text", add, 1054, win(media))
        time.sleep(0.5)
        drv.shot(add, shots, "add_directory_dialog_real_server", [1055, 1054, 1057, IDOK])
        drv.run("command", add, IDOK)
        check(drv.wait_gone(add), "the dialog closes on OK")
        item_text = "[Z]" + os.path.basename(media)
        check(wait_until(lambda: any(i["text"] == item_text for i in drv.tree(tree)), 20),
              "the tree shows the new directory as " + item_text)

        # Its files reach "published" in the list.
        ok, (header, rows) = wait_rows(drv, files, lambda rs: len(rs) == 3 and all(r[3] == t["published"] for r in rs),
                                       180)
        check(ok, "all three files reach \"%s\": %r" % (t["published"], rows))
        check(sorted(r[0] for r in rows) == sorted(names), "the list names the directory's files: %r"
              % [r[0] for r in rows])
        listing = server_listing(win(media))
        check(all(listing.get(n, {}).get("state") == PUBLISHED for n in names), "the server lists them published")

        # The links of a published file are the server's.
        row = next((i for i, r in enumerate(rows) if r[0] == names[0]), 0)
        drv.run("row-click", files, row)
        time.sleep(0.5)
        fid = listing.get(names[0], {}).get("fid", "?")
        p2p = drv.out("text", files_pane, 1031)
        check(drv.out("text", files_pane, 1033) == fid, "the file id shown is the server's: " + fid)
        check(p2p == "vxhd://%d|%s|%s" % (listing.get(names[0], {}).get("size", 0), fid, names[0]),
              "the P2P link is vxhd://size|fid|name: " + p2p)
        drv.shot(main, shots, "publishing_page_real_server", [1089, 1018, 1031, 1033], bar=True)

        # Cancel one file: it leaves "published", the others stay.
        cancel = next((i for i, r in enumerate(rows) if r[0] == "c.mp4"), 0)
        drv.run("list-select", files, cancel)
        drv.run("command", files_pane, 1016)
        ok, (_, rows) = wait_rows(drv, files, lambda rs: len(rs) == 3 and sum(r[3] == t["published"] for r in rs) == 2
                                  and any(r[0] == "c.mp4" and r[3] != t["published"] for r in rs), 30)
        check(ok, "the cancelled file is no longer published, the others stay: %r" % rows)
        check(server_listing(win(media)).get("c.mp4", {}).get("state") != PUBLISHED, "the server has it cancelled")

        # Export the directory's P2P links to Notepad and compare with command 49's own answer.
        drv.run("list-select", files)
        drv.run("command", files_pane, 1015)
        dialog = drv.wait_window(t["export"], 20)
        if not check(dialog is not None, "the export dialog opens"):
            return
        drv.run("click", dialog, 1153)
        drv.run("click", dialog, 1154)
        time.sleep(0.5)
        drv.shot(dialog, shots, "export_dialog_real_server", EXPORT_TEXTS)
        drv.run("click", dialog, 1099)
        check(drv.wait_gone(dialog), "export closes the dialog")
        notepad = drv.wait_class("Notepad", "Orchard-Export URL", 40)
        if not check(notepad is not None, "Notepad opens the export file"):
            return
        edit = drv.child_of_class(notepad, "Edit")
        expected = server_export(win(media), kind=1, naming=0)
        check(len(export_lines(expected)) == 2, "command 49 gives the two published files: %r" % expected)
        # Wine's Notepad reads a file without a byte-order mark as ANSI text, so what it shows of the file is not
        # compared: the file itself is, and the window's text once the next export has replaced it.
        written = export_file_bytes(wine)
        check(written == expected.encode("utf-16-le"),
              "the export file holds command 49's answer in UTF-16 units, no byte-order mark: %r" % written[:80])

        # Again with "export and copy" and the parent naming: the same window, new text, the clipboard.
        drv.run("command", files_pane, 1015)
        dialog = drv.wait_window(t["export"], 20)
        if dialog:
            drv.run("click", dialog, 1155)
            drv.run("click", dialog, 1100)
        box = drv.wait_window("OrchardUI", 30)
        message = [c["text"] for c in drv.children(box) if c["cls"] == "Static" and c["text"]] if box else []
        check(message[-1:] == [t["copied"]], "a message says the links were copied: %r" % message)
        if box:
            drv.run("command", box, IDOK)
        expected = server_export(win(media), kind=1, naming=1)
        check(all(("|%s_" % os.path.basename(media)) in line for line in export_lines(expected)),
              "the parent naming puts the directory before each name")
        check(export_lines(drv.out("text", edit)) == export_lines(expected), "the open Notepad window got the new text")
        drv.shot(notepad, shots, "export_notepad_real_server", [edit] if edit else ["0x0"])
        check(export_lines(drv.out("clipboard")) == export_lines(expected), "and so did the clipboard")
        notepads = [w for w in drv.windows() if w["cls"] == "Notepad" and w["visible"]]
        check(len(notepads) == 1, "no second Notepad was opened")

        # The unpublished view lists the cancelled file.
        unpublished = next((i["item"] for i in drv.tree(tree) if i["text"] == t["unpublished root"]), None)
        drv.run("tree-select", tree, unpublished)
        ok, (_, rows) = wait_rows(drv, files, lambda rs: [r[0] for r in rs] == ["c.mp4"], 20)
        check(ok, "the unpublished view lists the cancelled file: %r" % rows)
        check(drv.out("text", files_pane, 1106) == t["unpublished count"] % 1, "with its count")

        leave(drv, main, ui)
    finally:
        if language is None:
            os.environ.pop("LANG", None)
        else:
            os.environ["LANG"] = language
        if ui is not None:
            ui.kill()
        server.kill()
        doubles.stop()
        if check.failures:
            print("od_client.Log:\n" + open(os.path.join(folder, "od_client.Log"), encoding="latin-1").read()[-3000:]
                  if os.path.exists(os.path.join(folder, "od_client.Log")) else "no od_client.Log")
            print("od_server.Log:\n" + server.log()[-4000:])
        remove_work_dir(server.folder)
        remove_work_dir(folder)
        shutil.rmtree(media_root, ignore_errors=True)


# ---------------------------------------------------------------- server double

def dir_record(path):
    return hashlib.md5(path.encode("utf-16-le")).digest() + path_field(path) + struct.pack("<I", 1)


def file_record(path, size, state, modified, published, directory=False):
    fid = hashlib.md5(path.encode("utf-8")).digest()
    head = struct.pack("<IqqqiB", 0x10 if directory else 0x20, size, modified, published, 0, state)
    return head + b"\0" * 16 + hashlib.md5(path.encode("utf-16-le")).digest() + path_field(path) + fid + b"\0" * 16


def filetime(year, month, day, hour=0, minute=0, second=0):
    seconds = (time.mktime((year, month, day, hour, minute, second, 0, 0, 0)) - time.timezone)
    return int((seconds + 11644473600) * 10000000)


NEWS = "D:\\节目\\新闻联播\\2024年"
PLANET = "E:\\Video\\Documentaries\\BBC Planet Earth II (2016) Complete Series 1080p BluRay"
DIRS = [NEWS, PLANET, "F:\\综艺\\快乐大本营\\2023年全集（高清）",
        "Z:\\media\\archive\\a rather long folder name\\with several levels of nested folders\\Season 01"]


def many_files(directory, count):
    rng = random.Random(11)
    states = [8, 8, 8, 8, 1, 2, 5, 6, 7]
    records = [file_record(directory + "\\花絮 Extras", 0, 1, filetime(2024, 1, 1), 0, directory=True)]
    for i in range(count):
        if i % 2:
            name = "第%04d期 新闻联播 2024-%02d-%02d 高清.mp4" % (i, 1 + i % 12, 1 + i % 28)
        else:
            name = "Planet Earth II S01E%03d - Islands, Mountains and Jungles (1080p).mkv" % i
        state = rng.choice(states)
        size = rng.randrange(800, 6 * 1024 ** 3)
        records.append(file_record(directory + "\\" + name, size, state, filetime(2024, 1 + i % 12, 1 + i % 28, 8, 30),
                                   filetime(2024, 3, 1 + i % 28, 20, 15) if state == 8 else 0))
    return records


def path_order(path):
    """A path's sort key as the list compares paths: UTF-16 code units as unsigned numbers."""
    return path.encode("utf-16-be")


def look_at_large_directory(drv, double, list_hwnd, files, language):
    """What a user sees of a directory of thousands of files: every file once
    with its state, largest path first; a click on the state column puts
    files of one state in the order the server sent them, and the next
    reload moves none of them; the rows selected stay selected across
    reloads."""
    records = [parse_file(raw) for raw in files]

    def name(record):
        return record["name"].rsplit("\\", 1)[-1]
    texts = STATE_TEXTS[language]
    _, rows = drv.rows(list_hwnd)
    expected = sorted(records, key=lambda r: path_order(r["name"]), reverse=True)
    check([r[0] for r in rows] == [name(r) for r in expected],
          "[%s] %d rows, each file once, largest path first" % (language, len(rows)))
    check([r[3] for r in rows] == [texts[r["state"]] for r in expected],
          "[%s] each row shows its file's state" % language)

    def after_reload():
        """The rows once the timer has reloaded the listing twice. The list
        answers the driver only when its thread is done with the reply."""
        mark = time.monotonic()
        first = double.wait_for(34, 10, mark)
        second = double.wait_for(34, 10, first.when + 0.001) if first else None
        check(second is not None, "[%s] the list reloads every second" % language)
        return drv.rows(list_hwnd)[1]

    drv.run("column-click", list_hwnd, 3)
    # Python's sort keeps equal keys in their order, also in reverse.
    by_state = [name(r) for r in sorted(records, key=lambda r: r["state"], reverse=True)]
    _, rows = drv.rows(list_hwnd)
    check([r[0] for r in rows] == by_state,
          "[%s] by state, largest first: files of one state in the server's order: %r"
          % (language, [r[0] for r in rows[:4]]))
    rows = after_reload()
    check([r[0] for r in rows] == by_state, "[%s] and a reload moves none of them" % language)
    drv.run("column-click", list_hwnd, 0)  # back to the names, still largest first

    chosen = [3, 40, len(records) - 1]
    drv.run("list-select", list_hwnd, *chosen)
    rows = after_reload()
    check([i for i, r in enumerate(rows) if r[-1] == "*"] == chosen,
          "[%s] rows %r stay selected across reloads" % (language, chosen))
    drv.run("list-select", list_hwnd, 0)  # the focus, and the view with it, back at the top
    drv.run("list-select", list_hwnd)


def list_reply(records):
    return struct.pack("<HI", 200, len(records)) + b"".join(records)


def double_replies(files, unpublished):
    replies = default_replies()
    replies[65] = struct.pack("<H", 200) + name_field("ftpuser") + name_field("") + struct.pack("<I", 2) \
        + path_field("D:\\节目") + path_field("C:\\ftp\\5D41402ABC4B2A76B9719D911017C592") + struct.pack("<I", 0) \
        + path_field("E:\\") + path_field("") + struct.pack("<I", 1)
    replies[33] = list_reply([dir_record(d) for d in DIRS])
    replies[34] = list_reply(files)
    replies[35] = list_reply(unpublished)
    replies[17] = b""
    replies[18] = b""
    text = "".join("vxhd://%d|%s|%s\r\n" % (1000 + i, "AB" * 16, "第%04d期.mp4" % i) for i in range(20))
    replies[49] = struct.pack("<HI", 200, len(text)) + text.encode("utf-16-le")
    return replies


def with_server_double(wine, bin_dir, shots, language):
    t = TEXTS[language]
    files = many_files(NEWS, 3000)
    unpublished = [file_record("%s\\Unpublished %04d 未发布 第%d集.avi" % (DIRS[i % 4], i, i), 1000 * i + 5, 1,
                               filetime(2024, 2, 2), 0) for i in range(2500)]
    extra = {"OrchardUI_ENU.DLL": "OrchardUI_ENU.DLL"} if language == "en" else {}
    folder = prepare(bin_dir, ["OrchardUI.exe", "ui_driver.exe"], extra)
    write_ini(folder, "od_ui_cfg.ini", "[user]\nUrlFmt=1\nNameFmt=0\nSort=1\n[site]\ncount=1\nlastconn=127.0.0.1\n"
              "[site_1]\naddress=127.0.0.1\nport=9090\nauto=1\n")
    drv = PageDriver(wine, folder, DESKTOP + "_" + language)
    suffix = "" if language == "zh" else "_english"
    ui = None
    with UiServerDouble(replies=double_replies(files, unpublished)) as double:
        try:
            ui = start_ui_in_desktop(wine, folder, "zh_CN.UTF-8" if language == "zh" else "en_US.UTF-8", drv.desktop)
            main = drv.wait_window("Orchard", 60)
            if not check(main is not None, "[%s] OrchardUI logs in to the double" % language):
                return
            drv.run("move", main, 40, 20, 1180, 820)
            tree, tree_pane, list_hwnd, files_pane = open_publishing_page(drv, main)
            widen_tree(drv, main, 300)
            check(wait_until(lambda: len([i for i in drv.tree(tree) if i["level"] == 1]) == 4, 20),
                  "[%s] the tree lists the four directories" % language)
            news = next((i["item"] for i in drv.tree(tree) if i["text"] == "[D]2024年"), None)
            check(news is not None, "[%s] a directory shows as [D]2024年" % language)
            drv.run("tree-select", tree, news)
            ok, (header, rows) = wait_rows(drv, list_hwnd, lambda rs: len(rs) == 3001, 60)
            check(ok, "[%s] the list shows 3001 rows" % language)
            look_at_large_directory(drv, double, list_hwnd, files, language)

            # The time of a reload of 3001 rows through the refresh button: reported, not asserted.
            times = [float(drv.out("send-command", files_pane, 1017) or "nan") for _ in range(3)]
            print("[%s] refresh of 3001 rows: %s ms" % (language, ", ".join("%.0f" % v for v in times)))
            print("[%s] sort of 3001 rows by size: %s ms" % (language, drv.out("column-click", list_hwnd, 1)))
            _, rows = drv.rows(list_hwnd)
            check(rows[-1][:2] == ["花絮 Extras", ""], "[%s] sorted by size, largest first: the directory (no size) "
                  "comes last: %r" % (language, rows[-1][:2]))
            drv.run("column-click", list_hwnd, 0)  # back to names, still largest first

            # A published row with its links.
            _, rows = drv.rows(list_hwnd)
            published = next(i for i, r in enumerate(rows[:40]) if r[3] == t["published"])
            drv.run("row-click", list_hwnd, published)
            time.sleep(1.0)
            check(drv.out("text", files_pane, 1031).startswith("vxhd://"), "[%s] a published row shows its P2P link"
                  % language)
            drv.shot(main, shots, "publishing_page" + suffix, [1089, 1018, 1031, 1033], bar=True)

            drv.run("command", tree_pane, 1004)
            add = drv.wait_window(t["add"], 20)
            if check(add is not None, "[%s] the add-directory dialog opens" % language):
                drv.run("set-text", add, 1054, "C:\\windows")
                time.sleep(0.5)
                drv.shot(add, shots, "add_directory_dialog" + suffix, [1055, 1054, 1057, IDOK])
                drv.run("command", add, IDCANCEL)
                drv.wait_gone(add)

            drv.run("command", files_pane, 1015)
            dialog = drv.wait_window(t["export"], 20)
            if check(dialog is not None, "[%s] the export dialog opens" % language):
                drv.run("click", dialog, 1157)
                drv.run("date", dialog, 1136, 2024, 3, 1)
                drv.run("date", dialog, 1137, 2024, 3, 31)
                time.sleep(0.5)
                drv.shot(dialog, shots, "export_dialog" + suffix, EXPORT_TEXTS + [1136, 1137])
                drv.run("command", dialog, IDCANCEL)
                drv.wait_gone(dialog)

            # The unpublished view: "publish all files" asks for each listed file once.
            root = next((i["item"] for i in drv.tree(tree) if i["text"] == t["unpublished root"]), None)
            drv.run("tree-select", tree, root)
            ok, (header, rows) = wait_rows(drv, list_hwnd, lambda rs: len(rs) == 2500, 60)
            check(ok, "[%s] the unpublished view lists 2500 files" % language)
            check(drv.out("text", files_pane, 1106) == t["unpublished count"] % 2500, "[%s] with their count" % language)
            check(drv.out("text", files_pane, 1022) == t["publish all"], "[%s] and its publish-all button" % language)
            drv.run("list-select", list_hwnd, 0, 1, 2)
            time.sleep(0.5)
            drv.shot(main, shots, "publishing_page_unpublished" + suffix, [1089, 1018, 1106, 1022], bar=True)
            before = len(double.of(17))
            started = time.monotonic()
            drv.out("send-command", files_pane, 1022)
            sent = [r for r in double.of(17)][before:]
            print("[%s] publish all of 2500 files: %d requests in %.1f s"
                  % (language, len(sent), time.monotonic() - started))
            paths = [r.body[2:522].decode("utf-16-le").split("\0", 1)[0] for r in sent]
            check(len(paths) == 2500 and len(set(paths)) == 2500, "[%s] publish all sends each listed file once: %d"
                  % (language, len(paths)))

            leave(drv, main, ui)
        finally:
            if ui is not None:
                ui.kill()
            remove_work_dir(folder)


def run_parts(variable, with_double, with_real):
    """The parts of a pages test: against the double in Chinese and in English,
    then against the real server; `variable` names a subset while debugging."""
    args = parse_args()
    shots = os.path.abspath("ui-screenshots")
    os.makedirs(shots, exist_ok=True)
    parts = os.environ.get(variable, "zh,en,real").split(",")
    if "zh" in parts:
        with_double(args.wine, args.bin, shots, "zh")
    if "en" in parts:
        link_cjk_font(args.wine)
        with_double(args.wine, args.bin, shots, "en")
    if "real" in parts:
        with_real(args.wine, args.bin, shots)
    print("screenshots in", shots)
    return check.result()


def main():
    return run_parts("ORCHARD_UI_PAGES_PARTS", with_server_double, against_real_server)


if __name__ == "__main__":
    sys.exit(main())
