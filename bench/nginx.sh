# nginx (Debian's nginx-light) for the benchmarks: serves one folder on a free loopback port,
# with its configuration, pid file, logs and temporary folders in a state folder of its own,
# so that it needs no root and leaves nothing behind. Source this file, then:
#
#   nginxStart <state folder> <folder to serve>   sets NGINX_BASE to http://127.0.0.1:<port>
#   nginxStop <state folder>                      (safe to call when nginx never started)

nginxWriteConfig() {
    local state=$1 root=$2 port=$3
    cat >"$state/nginx.conf" <<CONF
worker_processes 2;
pid $state/nginx.pid;
error_log $state/error.log;
events { worker_connections 256; }
http {
    access_log off;
    default_type application/octet-stream;
    sendfile on;
    client_body_temp_path $state/body;
    proxy_temp_path $state/proxy;
    fastcgi_temp_path $state/fastcgi;
    uwsgi_temp_path $state/uwsgi;
    scgi_temp_path $state/scgi;
    server {
        listen 127.0.0.1:$port;
        root $root;
    }
}
CONF
}

nginxStart() {
    local state=$1 root=$2 candidate
    mkdir -p "$state"
    # nginx's workers may run as an unprivileged user; they need to reach the served files.
    chmod 755 "$root"
    echo ok >"$root/ping.txt"
    chmod 644 "$root/ping.txt"
    NGINX_BASE=
    for _ in $(seq 10); do
        candidate=$((20000 + RANDOM % 40000))
        nginxWriteConfig "$state" "$root" "$candidate"
        if nginx -p "$state" -c "$state/nginx.conf" -e "$state/error.log" 2>/dev/null; then
            NGINX_BASE="http://127.0.0.1:$candidate"
            break
        fi
    done
    if [[ -z $NGINX_BASE ]]; then
        echo "nginx did not start; see $state/error.log" >&2
        cat "$state/error.log" >&2 || true
        return 1
    fi
    for _ in $(seq 50); do
        curl -sf -o /dev/null "$NGINX_BASE/ping.txt" && return 0
        sleep 0.1
    done
    echo "nginx does not answer on $NGINX_BASE" >&2
    return 1
}

nginxStop() {
    local state=$1
    [[ -f $state/nginx.pid ]] || return 0
    nginx -p "$state" -c "$state/nginx.conf" -e "$state/error.log" -s stop 2>/dev/null || true
    for _ in $(seq 50); do
        [[ -f $state/nginx.pid ]] || break
        sleep 0.1
    done
}
