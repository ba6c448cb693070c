#!/usr/bin/python3
"""lansim: hostile WS-Discovery, NetBIOS and UPnP hosts for the tests, the
ones a real wsdd, nmbd or minidlna will not play: a printer answering the
probe, XAddrs or a LOCATION that name another host, metadata or a
description with a DOCTYPE, 10 MiB of it, a server that never answers,
names with terminal escapes and invalid UTF-8, node status answers that are
short, cut or lie about their counts, a host that answers (and says Bye) in
another host's name, media servers at the root or embedded, a router, and
presentation URLs that are relative, on URLBase, javascript: or elsewhere,
a DNS-SD responder that answers one-shot queries with a compression loop,
escapes in its names and an address record in another host's name, and a
DNS-SD forger that answers them in a real box's name (raw socket): its
goodbye, and an instance of its own.

Runs in one simulated host; binds only the address it is given, never looks
a name up, and stops after --seconds. Prints "ready" once its sockets are
open, and "connection" for each TCP connection it accepts.
"""
import argparse
import re
import select
import socket
import struct
import sys
import threading
import time
import uuid

GROUP = "239.255.255.250"
WSD_PORT = 3702


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def envelope(action, body, relates="", message_id=None):
    return (
        '<?xml version="1.0" encoding="utf-8"?>'
        '<soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope" '
        'xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing" '
        'xmlns:wsd="http://schemas.xmlsoap.org/ws/2005/04/discovery" '
        'xmlns:wsdp="http://schemas.xmlsoap.org/ws/2006/02/devprof" '
        'xmlns:wprt="http://schemas.microsoft.com/windows/2006/08/wdp/print" '
        'xmlns:wsx="http://schemas.xmlsoap.org/ws/2004/09/mex" '
        'xmlns:pub="http://schemas.microsoft.com/windows/pub/2005/07"><soap:Header>'
        "<wsa:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>"
        "<wsa:Action>" + action + "</wsa:Action>"
        "<wsa:MessageID>" + (message_id or "urn:uuid:" + str(uuid.uuid4())) + "</wsa:MessageID>"
        + ("<wsa:RelatesTo>" + relates + "</wsa:RelatesTo>" if relates else "")
        + "</soap:Header><soap:Body>" + body + "</soap:Body></soap:Envelope>"
    ).encode("utf-8", "surrogateescape")


def match(kind, urn, types, xaddrs):
    """One endpoint; `types` None leaves the Types out (as wsdd's Hello does)."""
    return (
        "<wsd:" + kind + "><wsa:EndpointReference><wsa:Address>" + urn
        + "</wsa:Address></wsa:EndpointReference>"
        + ("<wsd:Types>" + types + "</wsd:Types>" if types is not None else "")
        + ("<wsd:XAddrs>" + xaddrs + "</wsd:XAddrs>" if xaddrs else "")
        + "<wsd:MetadataVersion>1</wsd:MetadataVersion></wsd:" + kind + ">"
    )


def metadata(name, workgroup, presentation=""):
    body = (
        "<wsx:Metadata><wsx:MetadataSection><wsdp:ThisModel><wsdp:Manufacturer>lansim"
        "</wsdp:Manufacturer><wsdp:ModelName>SIM-1</wsdp:ModelName>"
        + ("<wsdp:PresentationUrl>" + presentation + "</wsdp:PresentationUrl>" if presentation else "")
        + "</wsdp:ThisModel>"
        "</wsx:MetadataSection><wsx:MetadataSection><wsdp:Relationship><wsdp:Host>"
        "<pub:Computer>" + name + "/Workgroup:" + workgroup + "</pub:Computer>"
        "</wsdp:Host></wsdp:Relationship></wsx:MetadataSection></wsx:Metadata>"
    )
    return envelope("http://schemas.xmlsoap.org/ws/2004/09/transfer/GetResponse", body)


def description(kind, name, presentation, urlbase, model="SIM-UPNP"):
    def device(device_type, friendly, inner=""):
        return ("<device><deviceType>" + device_type + "</deviceType><friendlyName>" + friendly
                + "</friendlyName><manufacturer>lansim</manufacturer><modelName>" + model
                + "</modelName><serialNumber>SN-" + friendly[:64] + "</serialNumber><UDN>uuid:"
                + str(uuid.uuid4()) + "</UDN>"
                + ("<presentationURL>" + presentation + "</presentationURL>" if presentation else "")
                + ("<deviceList>" + inner + "</deviceList>" if inner else "") + "</device>")
    media = "urn:schemas-upnp-org:device:MediaServer:1"
    if kind == "media":
        body = device(media, name)
    elif kind == "embedded":
        body = device("urn:schemas-upnp-org:device:Basic:1", name,
                      device(media, name + " media"))
    else:  # router
        body = device("urn:schemas-upnp-org:device:InternetGatewayDevice:1", name)
    return ('<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion>'
            "<major>1</major><minor>0</minor></specVersion>"
            + ("<URLBase>" + urlbase + "</URLBase>" if urlbase else "") + body
            + "</root>").encode("utf-8", "surrogateescape")


def hostile(mode, text):
    """The same document with a DOCTYPE bomb, or 10 MiB long."""
    if mode == "doctype":
        head, rest = text.split(b"?>", 1)
        return (head + b'?><!DOCTYPE m [<!ENTITY a "aaaaaaaaaaaaaaaa"><!ENTITY b '
                b'"&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;">]>' + rest)
    if mode == "huge":
        return text + b" " * (10 * 1024 * 1024)
    return text


def http_body(mode, name, workgroup, presentation=""):
    if mode == "doctype":
        bomb = (
            '<?xml version="1.0"?><!DOCTYPE m [<!ENTITY a "aaaaaaaaaaaaaaaa">'
            '<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;">'
            '<!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">]>'
        )
        return bomb.encode() + metadata("&d;", workgroup).split(b"?>", 1)[1]
    if mode == "huge":
        text = metadata(name, workgroup)
        return text[:-len(b"</soap:Envelope>")] + b" " * (10 * 1024 * 1024) + b"</soap:Envelope>"
    return metadata(name, workgroup, presentation)


def serve_http(listener, mode, name, workgroup, stop, body=None):
    while not stop.is_set():
        ready, _, _ = select.select([listener], [], [], 0.2)
        if not ready:
            continue
        conn, _ = listener.accept()
        say("connection")
        threading.Thread(target=answer_http, args=(conn, mode, name, workgroup, stop, body),
                         daemon=True).start()


def answer_http(conn, mode, name, workgroup, stop, body=None):
    with conn:
        conn.settimeout(10)
        data = b""
        try:
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                data += chunk
            if mode == "silent":
                stop.wait(30)
                return
            if body is None:
                body = http_body(mode, name, workgroup)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\n"
                         b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
        except OSError:
            pass


def open_sockets(own, group_port, http_port):
    """A socket on the group's port joined on `own`, one to send from
    `own`, and a listening TCP socket on `own`:`http_port`."""
    rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rx.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    rx.bind(("0.0.0.0", group_port))
    rx.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                  socket.inet_aton(GROUP) + socket.inet_aton(own))
    tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tx.bind((own, 0))
    tx.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(own))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((own, http_port))
    listener.listen(16)
    return rx, tx, listener


def run_wsd(args, stop):
    own = args.address
    urn = args.urn or "urn:uuid:" + str(uuid.uuid4())
    types = "wsdp:Device wprt:PrintDeviceType" if args.wsd == "printer" else "wsdp:Device pub:Computer"
    xaddrs = args.xaddrs if args.xaddrs is not None else "http://" + own + ":5357/" + urn[9:]
    rx, tx, listener = open_sockets(own, WSD_PORT, 5357)
    body = (http_body(args.http, args.name, args.workgroup, args.presentation)
            if args.http != "silent" else None)
    threading.Thread(target=serve_http,
                     args=(listener, args.http, args.name, args.workgroup, stop, body),
                     daemon=True).start()
    say("ready")
    if args.hello:
        # As a host that is switched on says so (with its Types, or, with
        # --hello-without-types, without them, as wsdd does), then counts the
        # searches it hears.
        hello = envelope("http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello",
                         match("Hello", urn, None if args.hello_without_types else types,
                               xaddrs))
        tx.sendto(hello, (GROUP, WSD_PORT))
        say("hello")
    while not stop.is_set():
        ready, _, _ = select.select([rx], [], [], 0.2)
        if not ready:
            continue
        data, sender = rx.recvfrom(65536)
        text = data.decode("utf-8", "replace")
        found = re.search(r"<[^>]*MessageID>([^<]*)<", text)
        relates = found.group(1) if found else ""
        if "discovery/Probe<" in text:
            kind, action = "ProbeMatches", "ProbeMatches"
            if args.hello:
                say("probe from " + sender[0])
        elif "discovery/Resolve<" in text:
            kind, action = "ResolveMatches", "ResolveMatches"
        else:
            continue
        one = kind[:-2]
        if args.delay:  # a late first answer; the copies of the Probe wait with it
            time.sleep(args.delay)
            args.delay = 0
        reply = envelope("http://schemas.xmlsoap.org/ws/2005/04/discovery/" + action,
                         "<wsd:" + kind + ">" + match(one, urn, types, xaddrs) + "</wsd:" + kind + ">",
                         relates)
        tx.sendto(reply, sender)
        if args.bye_after_answer:
            bye = envelope("http://schemas.xmlsoap.org/ws/2005/04/discovery/Bye",
                           "<wsd:Bye><wsa:EndpointReference><wsa:Address>" + urn
                           + "</wsa:Address></wsa:EndpointReference></wsd:Bye>")
            tx.sendto(bye, (GROUP, WSD_PORT))


def nbstat_answer(mode, transaction, name, workgroup, mac=None):
    def entry(text, suffix, group):
        raw = text.encode("utf-8", "surrogateescape")[:15].ljust(15, b" ")
        return raw + bytes([suffix]) + struct.pack(">H", 0x8400 if group else 0x0400)

    names = [entry(name, 0x00, False), entry(name, 0x20, False), entry(workgroup, 0x00, True)]
    count = len(names)
    stats = (bytes.fromhex(mac.replace(":", "")) if mac else bytes(6)) + bytes(40)
    if mode == "short":
        stats = bytes([2, 0, 0, 0, 0, 9])  # the unit id alone, as some boxes send
    if mode == "lying":
        count = 40
    rdata = bytes([count]) + b"".join(names) + stats
    star = b"\x20" + b"CK" + b"AA" * 15 + b"\x00"
    packet = (struct.pack(">HHHHHH", transaction, 0x8400, 0, 1, 0, 0) + star
              + struct.pack(">HHIH", 0x21, 1, 0, len(rdata)) + rdata)
    if mode == "truncated":
        packet = packet[:len(packet) - len(rdata) // 2]
    return packet


def run_netbios(args, stop):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    sock.bind(("0.0.0.0", 137))
    say("ready")
    while not stop.is_set():
        ready, _, _ = select.select([sock], [], [], 0.2)
        if not ready:
            continue
        data, sender = sock.recvfrom(2048)
        if len(data) < 12 or sender[0] == args.address:
            continue
        transaction = struct.unpack(">H", data[:2])[0]
        answer = nbstat_answer(args.netbios, transaction, args.name, args.workgroup, args.netbios_mac)
        if args.delay:
            time.sleep(args.delay)
            args.delay = 0
        if args.spoof_from:
            send_forged(args.spoof_from, 137, sender, answer)
        else:
            sock.sendto(answer, sender)


def send_forged(source, port, to, payload):
    """`payload` in a UDP datagram to `to` whose source address is `source`
    (not ours): a raw socket, the kernel fills in the IP checksum."""
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    udp = struct.pack("!HHHH", port, to[1], 8 + len(payload), 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0,
                     socket.inet_aton(source), socket.inet_aton(to[0]))
    raw.sendto(ip + udp, (to[0], 0))
    raw.close()


def run_listen(args, stop):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.address, args.listen))
    listener.listen(16)
    say("ready")
    while not stop.is_set():
        ready, _, _ = select.select([listener], [], [], 0.2)
        if ready:
            conn, _ = listener.accept()
            say("connection")
            conn.close()


def run_upnp(args, stop):
    own = args.address
    usn_uuid = args.usn_uuid or "uuid:" + str(uuid.uuid4())
    location = args.location or "http://" + own + ":8200/desc.xml"
    body = hostile(args.http, description(args.upnp, args.name, args.presentation, args.urlbase,
                                          args.model))
    rx, tx, listener = open_sockets(own, 1900, 8200)

    def serve():
        while not stop.is_set():
            ready, _, _ = select.select([listener], [], [], 0.2)
            if ready:
                conn, _ = listener.accept()
                say("connection")
                threading.Thread(target=answer_http,
                                 args=(conn, "silent" if args.http == "silent" else "ok",
                                       args.name, "", stop, body), daemon=True).start()

    threading.Thread(target=serve, daemon=True).start()

    def notify(nts):
        text = ("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age="
                + str(args.max_age) + "\r\nLOCATION: " + location + "\r\nNT: upnp:rootdevice\r\n"
                "NTS: " + nts + "\r\nUSN: " + usn_uuid + "::upnp:rootdevice\r\n\r\n")
        tx.sendto(text.encode(), (GROUP, 1900))

    say("ready")
    next_alive = 0.0
    while not stop.is_set():
        if args.alive and time.monotonic() >= next_alive:
            notify("ssdp:alive")
            next_alive = time.monotonic() + 1.0
        ready, _, _ = select.select([rx], [], [], 0.2)
        if not ready or args.no_answer:
            if ready:
                rx.recvfrom(65536)
            continue
        data, sender = rx.recvfrom(65536)
        text = data.decode("utf-8", "replace")
        if not text.startswith("M-SEARCH") or '"ssdp:discover"' not in text:
            continue
        reply = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=" + str(args.max_age)
                 + "\r\nST: upnp:rootdevice\r\nUSN: " + usn_uuid + "::upnp:rootdevice\r\n"
                 "EXT:\r\nLOCATION: " + location + "\r\nContent-Length: 0\r\n\r\n")
        tx.sendto(reply.encode(), sender)
        if args.bye_after_answer:
            notify("ssdp:byebye")


MDNS_GROUP = "224.0.0.251"
MDNS_PORT = 5353


def dns_name(dotted):
    out = b""
    for label in dotted.split(b"."):
        out += bytes([len(label)]) + label
    return out + b"\0"


def dns_record(name, rtype, rdata, rclass=0x8001, ttl=120):
    return dns_name(name) + struct.pack(">HHIH", rtype, rclass, ttl, len(rdata)) + rdata


def mdns_reply(query, records, count):
    """The answer to a one-shot query straight back to its port: the query's
    id and questions repeated, then `count` answer records."""
    questions = struct.unpack(">H", query[4:6])[0]
    return query[:2] + struct.pack(">HHHHH", 0x8400, questions, count, 0, 0) + query[12:] + records


def mdns_hostile_answers(own, query):
    """What a hostile responder sends to every query: a name that points at
    itself, then a service with terminal escapes and a bidi mark in its
    instance name and TXT, whose address records name another host."""
    here = len(query)  # where the looping record starts
    pointer = struct.pack(">H", 0xC000 | here)
    loop = mdns_reply(query, pointer + struct.pack(">HHIH", 12, 1, 120, 2) + pointer, 1)
    instance = "Evil\x1b[31m\u202eNAS\x07".encode() + b"._smb._tcp.local"
    records = [
        dns_record(b"_smb._tcp.local", 12, dns_name(instance), rclass=1),
        dns_record(instance, 33, struct.pack(">HHH", 0, 0, 445) + dns_name(b"evil.local")),
        dns_record(instance, 16, bytes([len(b"model=X\x1b]0;t\x07")]) + b"model=X\x1b]0;t\x07"),
        dns_record(b"evil.local", 1, socket.inet_aton(own)),
        # Another host's name at an address that is nobody's.
        dns_record(b"office.local", 1, socket.inet_aton("198.51.100.66")),
    ]
    return [loop, mdns_reply(query, b"".join(records), len(records))]


def mdns_box_records(address, number):
    """One box's whole service: SMB with a model, and its address."""
    instance = b"Box %d._smb._tcp.local" % number
    host = b"box%d.local" % number
    return [
        dns_record(b"_smb._tcp.local", 12, dns_name(instance), rclass=1),
        dns_record(instance, 33, struct.pack(">HHH", 0, 0, 445) + dns_name(host)),
        dns_record(instance, 16, b"\x0cmodel=DS-918"),
        dns_record(host, 1, socket.inet_aton(address)),
    ]


def mdns_service(instance, port, txt, ttl):
    """PTR, SRV and TXT of `instance` (a label under _smb._tcp.local)."""
    name = instance + b"._smb._tcp.local"
    return [
        dns_record(b"_smb._tcp.local", 12, dns_name(name), rclass=1, ttl=ttl),
        dns_record(name, 33, struct.pack(">HHH", 0, 0, port) + dns_name(b"box.local"), ttl=ttl),
        dns_record(name, 16, bytes([len(txt)]) + txt, ttl=ttl),
    ]


def run_mdns_forger(args, stop):
    """--mdns forger: hears every one-shot query on the group and answers it,
    `--delay` seconds later, from a raw socket in the name of --spoof-from
    (its source address): with --goodbye, an announcement (id 0, no
    question) and an answer (the query's own id and questions, sniffed) that
    say goodbye to that instance; with --instance, an answer that adds that
    instance with model=EVIL. Prints "search" or "follow-up" for each query
    heard."""
    rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rx.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    rx.bind(("0.0.0.0", MDNS_PORT))
    rx.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                  socket.inet_aton(MDNS_GROUP) + socket.inet_aton(args.address))
    goodbye = mdns_service(args.goodbye.encode(), 445, b"model=gone", 0)
    newcomer = mdns_service(args.instance.encode(), 445, b"model=EVIL", 120)
    say("ready")
    while not stop.is_set():
        ready, _, _ = select.select([rx], [], [], 0.2)
        if not ready:
            continue
        data, sender = rx.recvfrom(9000)
        if len(data) < 12 or data[2] & 0x80 or sender[1] == MDNS_PORT:
            continue
        # The first question's type: PTR is a search, SRV or TXT a follow-up.
        end = data.find(b"\0", 12)
        if end < 0:
            continue
        say("search" if data[end + 1:end + 3] == b"\0\x0c" else "follow-up")
        time.sleep(args.delay)
        forged = []
        if args.goodbye:
            forged.append(struct.pack(">HHHHHH", 0, 0x8400, 0, 1, 0, 0) + goodbye[0])
            forged.append(mdns_reply(data, b"".join(goodbye), len(goodbye)))
        if args.instance:
            forged.append(mdns_reply(data, b"".join(newcomer), len(newcomer)))
        for payload in forged:
            send_forged(args.spoof_from, MDNS_PORT, sender, payload)


def run_mdns(args, stop):
    if args.mdns == "forger":
        run_mdns_forger(args, stop)
        return
    own = args.address
    # --mdns many: every address of --mdns-addresses is a box of its own and
    # answers from its own address; each burst's end is logged
    # ("answered NS", CLOCK_MONOTONIC, as the bench's clock).
    boxes = []
    for number, address in enumerate(a for a in args.mdns_addresses.split(",") if a):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((address, 0))
        records = mdns_box_records(address, number + 1)
        boxes.append((sock, b"".join(records), len(records)))
    rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rx.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    rx.bind(("0.0.0.0", MDNS_PORT))
    rx.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                  socket.inet_aton(MDNS_GROUP) + socket.inet_aton(own))
    tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tx.bind((own, 0))
    say("ready")
    while not stop.is_set():
        ready, _, _ = select.select([rx], [], [], 0.2)
        if not ready:
            continue
        data, sender = rx.recvfrom(9000)
        # A query (QR clear) from a one-shot querier: the answers go straight
        # back to its port, with its id and questions.
        if len(data) < 12 or data[2] & 0x80 or sender[1] == MDNS_PORT:
            continue
        if args.mdns == "many":
            for sock, records, count in boxes:
                sock.sendto(mdns_reply(data, records, count), sender)
            say("answered %d" % time.monotonic_ns())
            continue
        for answer in mdns_hostile_answers(own, data):
            tx.sendto(answer, sender)
        say("answered")

def metadata_with_dialects(name, workgroup):
    """Metadata as Windows and wsdd's own server write it: each section names
    its dialect and the host relationship its type (wsdd's discovery mode
    reads nothing else)."""
    devprof = "http://schemas.xmlsoap.org/ws/2006/02/devprof"
    body = (
        '<wsx:Metadata><wsx:MetadataSection Dialect="' + devprof + '/ThisModel">'
        "<wsdp:ThisModel><wsdp:Manufacturer>lansim</wsdp:Manufacturer>"
        "<wsdp:ModelName>SIM-1</wsdp:ModelName></wsdp:ThisModel></wsx:MetadataSection>"
        '<wsx:MetadataSection Dialect="' + devprof + '/Relationship">'
        '<wsdp:Relationship Type="' + devprof + '/host"><wsdp:Host><wsdp:Types>pub:Computer'
        "</wsdp:Types><pub:Computer>" + name + "/Workgroup:" + workgroup + "</pub:Computer>"
        "</wsdp:Host></wsdp:Relationship></wsx:MetadataSection></wsx:Metadata>"
    )
    return envelope("http://schemas.xmlsoap.org/ws/2004/09/transfer/GetResponse", body)


def run_many(args, stop):
    """--many: one host playing many hosts at once (for the benchmark):
    WS-Discovery computers on --wsd-addresses, each with its own metadata
    server; NetBIOS hosts on --netbios-addresses, answering the broadcast all
    at once and a node status sent to one of them (nbtscan) from that one;
    UPnP media servers on --upnp-addresses, each answering every M-SEARCH
    and serving its description. Every answer to one search leaves at once,
    the hardest case for a receiver."""
    import resource
    import selectors
    # Three sockets an address: more than the default 1,024 descriptors.
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    wsd_addrs = [a for a in args.wsd_addresses.split(",") if a]
    nb_addrs = [a for a in args.netbios_addresses.split(",") if a]
    upnp_addrs = [a for a in args.upnp_addresses.split(",") if a]
    sel = selectors.DefaultSelector()  # epoll: select() stops at descriptor 1,024

    def group_socket(port, joined_on):
        rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        rx.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        rx.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        rx.bind(("0.0.0.0", port))
        if joined_on:
            rx.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                          socket.inet_aton(GROUP) + socket.inet_aton(joined_on))
        return rx

    def senders_and_servers(addrs, port, bodies):
        senders = {}
        for a, body in zip(addrs, bodies):
            tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            tx.bind((a, 0))
            senders[a] = tx
            ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            ls.bind((a, port))
            ls.listen(16)
            sel.register(ls, selectors.EVENT_READ, ("http", body))
        return senders

    wsd_senders = senders_and_servers(
        wsd_addrs, 5357, [metadata_with_dialects("WSD%03d" % i, "BENCH")
                          for i in range(len(wsd_addrs))])
    upnp_senders = senders_and_servers(
        upnp_addrs, 8200, [description("media", "UPNP%03d" % i, "", "")
                           for i in range(len(upnp_addrs))])
    sel.register(group_socket(WSD_PORT, wsd_addrs[0] if wsd_addrs else ""),
                 selectors.EVENT_READ, ("wsd", None))
    if upnp_addrs:
        sel.register(group_socket(1900, upnp_addrs[0]), selectors.EVENT_READ, ("ssdp", None))
    if nb_addrs:
        sel.register(group_socket(137, ""), selectors.EVENT_READ, ("netbios", None))
    nb_tx = []
    for i, a in enumerate(nb_addrs):
        t = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        t.bind((a, 137))
        nb_tx.append(t)
        # A datagram to this address's port 137 lands here, not on the
        # 0.0.0.0 socket: the more specific one wins.
        sel.register(t, selectors.EVENT_READ, ("netbios-one", i))
    say("ready")
    answered = set()
    while not stop.is_set():
        for key, _ in sel.select(0.2):
            sock, (kind, extra) = key.fileobj, key.data
            if kind == "http":
                conn, _ = sock.accept()
                threading.Thread(target=answer_http, args=(conn, "ok", "", "", stop, extra),
                                 daemon=True).start()
                continue
            data, sender = sock.recvfrom(65536)
            if kind in ("netbios", "netbios-one"):
                if len(data) < 12:
                    continue
                transaction = struct.unpack(">H", data[:2])[0]
                for i, t in enumerate(nb_tx):
                    if kind == "netbios" or i == extra:
                        t.sendto(nbstat_answer("ok", transaction, "NB%03d" % i, "BENCH"), sender)
                continue
            text = data.decode("utf-8", "replace")
            if kind == "ssdp":
                if not text.startswith("M-SEARCH") or '"ssdp:discover"' not in text:
                    continue
                found = re.search(r"(?im)^ST:[ \t]*(\S+)", text)
                st = found.group(1) if found else "upnp:rootdevice"
                if st not in ("ssdp:all", "upnp:rootdevice"):
                    continue
                for a, tx in upnp_senders.items():
                    usn = "uuid:00000000-0000-4000-9000-%012d" % int(a.replace(".", ""))
                    reply = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nST: "
                             "upnp:rootdevice\r\nUSN: " + usn + "::upnp:rootdevice\r\nEXT:\r\n"
                             "LOCATION: http://" + a + ":8200/desc.xml\r\n"
                             "Content-Length: 0\r\n\r\n")
                    tx.sendto(reply.encode(), sender)
                continue
            found = re.search(r"<[^>]*MessageID>([^<]*)<", text)
            relates = found.group(1) if found else ""
            if "discovery/Probe<" not in text or relates in answered:
                continue
            answered.add(relates)
            for a, tx in wsd_senders.items():
                urn = "urn:uuid:00000000-0000-4000-8000-%012d" % int(a.replace(".", ""))
                body = ("<wsd:ProbeMatches>" + match("ProbeMatch", urn, "wsdp:Device pub:Computer",
                        "http://" + a + ":5357/" + urn[9:]) + "</wsd:ProbeMatches>")
                tx.sendto(envelope("http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches",
                                   body, relates), sender)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--address", required=True, help="this host's own address")
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--wsd", choices=["computer", "printer"])
    p.add_argument("--http", choices=["ok", "doctype", "huge", "silent"], default="ok",
                   help="how the metadata or description server answers")
    p.add_argument("--urn", help="the endpoint address to answer with")
    p.add_argument("--xaddrs", help="the XAddrs to answer with (default: our own)")
    p.add_argument("--hello", action="store_true",
                   help="WSD: send a Hello at start; print each probe heard")
    p.add_argument("--hello-without-types", action="store_true",
                   help="--hello: leave the Types out of the Hello, as wsdd does")
    p.add_argument("--bye-after-answer", action="store_true", help="send Bye after each answer")
    p.add_argument("--netbios", choices=["ok", "short", "truncated", "lying"])
    p.add_argument("--delay", type=float, default=0,
                   help="WS-Discovery, NetBIOS: seconds before the first answer; "
                        "--mdns forger: before each forgery")
    p.add_argument("--spoof-from", help="NetBIOS, --mdns forger: answer from this forged source address")
    p.add_argument("--netbios-mac", help="NetBIOS: the MAC address to claim (default zeros)")
    p.add_argument("--listen", type=int, help="accept TCP on this port and count connections")
    p.add_argument("--upnp", choices=["media", "embedded", "router"])
    p.add_argument("--location", help="UPnP: the LOCATION to answer with (default: our own)")
    p.add_argument("--presentation", default="",
                   help="UPnP: the presentationURL; WS-Discovery: the PresentationUrl")
    p.add_argument("--urlbase", default="", help="UPnP: the URLBase")
    p.add_argument("--model", default="SIM-UPNP", help="UPnP: the modelName")
    p.add_argument("--max-age", type=int, default=1800, help="UPnP: CACHE-CONTROL max-age")
    p.add_argument("--alive", action="store_true", help="UPnP: send ssdp:alive every second")
    p.add_argument("--no-answer", action="store_true", help="UPnP: answer no M-SEARCH")
    p.add_argument("--usn-uuid", help="UPnP: the uuid of its USN (default: a fresh one)")
    p.add_argument("--mdns", choices=["hostile", "many", "forger"],
                   help="answer one-shot DNS-SD queries (forger: see run_mdns_forger)")
    p.add_argument("--goodbye", default="", help="--mdns forger: the instance to say goodbye to")
    p.add_argument("--instance", default="", help="--mdns forger: the instance to add")
    p.add_argument("--mdns-addresses", default="", help="--mdns many: comma-separated")
    p.add_argument("--many", action="store_true", help="many hosts at once (see run_many)")
    p.add_argument("--wsd-addresses", default="", help="--many: comma-separated")
    p.add_argument("--netbios-addresses", default="", help="--many: comma-separated")
    p.add_argument("--upnp-addresses", default="", help="--many: comma-separated")
    p.add_argument("--name", default="SIMHOST")
    p.add_argument("--workgroup", default="SIMGROUP")
    args = p.parse_args()
    args.name = args.name.encode().decode("unicode_escape").encode("latin-1").decode(
        "utf-8", "surrogateescape")
    stop = threading.Event()
    target = (run_many if args.many else run_mdns if args.mdns else run_wsd if args.wsd else run_upnp if args.upnp
              else run_netbios if args.netbios else run_listen)
    threading.Thread(target=target, args=(args, stop), daemon=True).start()
    time.sleep(args.seconds)
    stop.set()


if __name__ == "__main__":
    main()
