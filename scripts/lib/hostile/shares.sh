# Boxes that answer --details with hostile share lists: a real smbd (Samba)
# with 2,000 shares with long comments, 2,000 with plain names, share names
# with invisible characters (U+FEFF, the zero-width space, bidi controls);
# then a box that accepts and never answers, to see the helper from outside
# while it is held: its user, capabilities and filter (this runs as root).
# Each box is a host shrN on LAN A (198.51.100.160-179) that a NetBIOS
# answer (lansim) lists. Sourced by scripts/lib/hostile-trials.sh, whose
# helpers it uses.

# smbd_in HOST IP CONF: smbd in the host with this configuration, once its
# port 445 accepts; prints its pid. In a process group of its own: when it
# stops, it signals its whole group.
smbd_in() {
    local host=$1 ip=$2 conf=$3
    "$NETLAB_SCRIPT" exec "$NETLAB_ID" "$host" /usr/sbin/smbd -F --debug-stdout \
        --configfile="$conf" >"$conf.log" 2>&1 &
    local pid=$!
    for _ in $(seq 100); do
        "$NETLAB_SCRIPT" exec "$NETLAB_ID" "$host" python3 -c \
            "import socket; socket.create_connection(('$ip', 445), 0.2)" 2>/dev/null && break
        sleep 0.1
    done
    echo "$pid"
}

# shares_conf DIR COUNT COMMENT [NAME...]: a guest-only configuration with
# COUNT shares S00001... with COMMENT (or the NAMEs), a hidden one beside.
shares_conf() {
    local dir=$1 count=$2 comment=$3 i
    shift 3
    install -d -m 0755 "$dir" "$dir/share"
    {
        printf '[global]\nnetbios name = SHRBOX\nworkgroup = LAB\ninterfaces = eth0\n'
        printf 'bind interfaces only = yes\nguest account = nobody\nmap to guest = bad user\n'
        printf 'restrict anonymous = 0\nserver min protocol = NT1\n'
        for key in "lock directory" "state directory" "cache directory" "pid directory" \
            "private dir"; do
            printf '%s = %s\n' "$key" "$dir"
        done
        printf 'ncalrpc dir = %s/rpc\nlog file = %s/log\n' "$dir" "$dir"
        printf '[Hidden$]\npath = %s/share\nguest ok = yes\n' "$dir"
        for ((i = 1; i <= count; i++)); do
            printf '[S%05d]\npath = %s/share\nguest ok = yes\ncomment = %s\n' "$i" "$dir" "$comment"
        done
        for name in "$@"; do
            printf '[%s]\npath = %s/share\nguest ok = yes\n' "$name" "$dir"
        done
    } >"$dir/smb.conf"
}

# The invisible characters a terminal would take for nothing: U+FEFF, the
# zero-width ones, the word joiner and invisible operators, the bidi
# controls and marks (the bytes of each, for grep -P).
invisible='\xef\xbb\xbf|\xe2\x80[\x8b-\x8f\xaa-\xae]|\xe2\x81[\xa0-\xa4\xa6-\xa9]|\xd8\x9c'

# figures FILE IP: one row's shares shown, total said, truncated flag,
# dialect and smb1, from the JSON list FILE.
figures() {
    python3 - "$@" <<'PY'
import json, sys
rows = {r["ip"]: r for r in json.load(open(sys.argv[1]))}
r = rows.get(sys.argv[2])
if r is None or r["shares"] is None:
    print("no answer")
else:
    smb = r["smb"]
    print("%d shares shown, total said %s, truncated %s, dialect %s, smb1 %s"
          % (len(r["shares"]), r["shares_total"], str(r["shares_truncated"]).lower(),
             smb["dialect"], str(smb["smb1"]).lower()))
PY
}

n=0
for case in "2,000 shares with 255-byte comments" "2,000 shares with plain names" \
    "names with U+FEFF, zero-width and bidi characters"; do
    n=$((n + 1))
    ip=198.51.100.$((160 + n))
    case $n in
        1) shares_conf "$work/shr$n" 2000 "$(printf '%0255d' 0 | tr 0 c)" ;;
        2) shares_conf "$work/shr$n" 2000 "" ;;
        3) shares_conf "$work/shr$n" 0 "" $'\xef\xbb\xbfPhotos' $'Back\xe2\x80\x8bup' \
               $'txt\xe2\x80\xae.exe' $'\xe2\x81\xa6Iso\xe2\x81\xa9' $'Mark\xe2\x80\x8f\xd8\x9c' ;;
    esac
    chmod 0755 "$work"
    box=$(simulate shr$n A "$ip" --netbios ok --name SHRBOX$n --seconds 60)
    smbd=$(smbd_in shr$n "$ip" "$work/shr$n/smb.conf")
    start=$(date +%s.%N)
    "$BIN/nasfinder-cli" --details --json --wait 2 --sources netbios >"$work/shr.json" \
        2>"$work/shr.err" || true
    end=$(date +%s.%N)
    "$BIN/nasfinder-cli" --details --wait 2 --sources netbios >"$work/shr.table" \
        2>>"$work/shr.err" || true
    kill "$smbd" "$box" 2>/dev/null || true
    cut=$(grep -E '^  (list cut off after [0-9,]+|[0-9,]+) shares; [0-9,]+ shown$' "$work/shr.table" |
        sed 's/^  //' || true)
    raw=$(cat "$work/shr.json" "$work/shr.table" "$work/shr.err" |
        LC_ALL=C grep -c -P "$invisible" || true)
    # The same characters shown escaped: \xNN in the table, \uXXXX in JSON.
    shown=$( (grep -oE '\\x(ef\\xbb\\xbf|e2\\x80\\x(8[b-f]|a[a-e])|e2\\x81\\xa[0-46-9]|d8\\x9c)' \
        "$work/shr.table" || true) | wc -l)
    json=$( (grep -oiE '\\u(feff|200[b-f]|202[a-e]|206[0-46-9]|061c)' "$work/shr.json" || true) | wc -l)
    echo "shares, $case: $(figures "$work/shr.json" "$ip"); table: \"${cut:-no cut line}\";" \
         "lines with a raw invisible character: $raw; escaped: $shown in the table, $json in JSON;" \
         "details $(awk "BEGIN{printf \"%.1f\", $end - $start - 2}") s"
done

# A box that accepts on port 445 and never answers holds the helper: what
# the kernel says of it while the search, started as root, waits.
ip=198.51.100.170
box=$(simulate shr9 A "$ip" --netbios ok --name SHRSTALL --seconds 60)
: >"$work/stall.out"
"$NETLAB_SCRIPT" exec "$NETLAB_ID" shr9 python3 -c "
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('$ip', 445)); s.listen(16); print('ready', flush=True)
held = []
while True:
    held.append(s.accept()[0]); print('accepted', flush=True)
" >"$work/stall.out" 2>&1 &
stall=$!
for _ in $(seq 50); do grep -q ready "$work/stall.out" && break; sleep 0.1; done
"$BIN/nasfinder-cli" --details --json --wait 2 --sources netbios >/dev/null 2>&1 &
cli=$!
for _ in $(seq 100); do grep -q accepted "$work/stall.out" && break; sleep 0.1; done
helper=""
for status in /proc/[0-9]*/status; do
    if grep -q '^Name:.nasfinder-share' "$status" 2>/dev/null &&
        grep -q "^PPid:.$cli\$" "$status" 2>/dev/null; then
        helper=$status
    fi
done
field() { awk -v f="$1:" '$1 == f { $1 = ""; sub(/^ /, ""); print; exit }' "$helper"; }
if [ -n "$helper" ]; then
    echo "shares, helper held by a stalling box, search started as uid $(id -u):" \
         "Uid $(field Uid), Gid $(field Gid), Groups '$(field Groups)', CapEff $(field CapEff)," \
         "NoNewPrivs $(field NoNewPrivs), Seccomp $(field Seccomp) (2: filter on)"
else
    echo "shares, helper held by a stalling box: no helper found"
fi
kill -INT "$cli" 2>/dev/null || true
wait "$cli" 2>/dev/null || true
kill "$stall" "$box" 2>/dev/null || true
