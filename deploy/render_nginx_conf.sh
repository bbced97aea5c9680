#!/usr/bin/env bash
# Prints deploy/nginx/toolbox.conf.in with its values filled in.
#
#   render_nginx_conf.sh --listen ADDRESS:PORT --export DIR --run-dir DIR --host ADDRESS:PORT [--host ...] [--user USER]
#
# --export   the folder written by `toolbox_host export`
# --run-dir  where nginx keeps its pid file, logs (access.log is the request log) and temporary files
# --host     a toolbox_host that takes the feedback; give several to share the load
# --user     the account nginx's workers run as when it is started by root (nginx's own default: nobody);
#            it must be able to read the export
set -euo pipefail
shopt -u patsub_replacement 2>/dev/null || true
here=$(cd "$(dirname "$0")" && pwd)

usage() {
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

# A value goes into the configuration as it stands, so it may not carry anything that the
# configuration language would read as syntax.
checked() {
  local name=$1 value=$2
  if [[ -z $value || $value =~ [[:space:]\;\{\}\"\'\$\#\\] ]]; then
    echo "render_nginx_conf.sh: $name '$value' is empty or holds a space, quote, ';', '{', '}', '\$', '#' or '\\'" >&2
    exit 2
  fi
  printf '%s' "$value"
}

listen="" export_dir="" run_dir="" user="" hosts=()
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case $1 in
    --listen) listen=$(checked --listen "$2") ;;
    --export) export_dir=$(checked --export "$2") ;;
    --run-dir) run_dir=$(checked --run-dir "$2") ;;
    --host) hosts+=("$(checked --host "$2")") ;;
    --user) user=$(checked --user "$2") ;;
    *) usage ;;
  esac
  shift 2
done
[ -n "$listen" ] && [ -n "$export_dir" ] && [ -n "$run_dir" ] && [ ${#hosts[@]} -gt 0 ] || usage
for dir in "$export_dir" "$run_dir"; do
  [[ $dir == /* ]] || { echo "render_nginx_conf.sh: '$dir' must be an absolute path" >&2; exit 2; }
done

servers=""
for host in "${hosts[@]}"; do
  servers+="        server $host;"$'\n'
done
user_directive=""
[ -n "$user" ] && user_directive="user $user;"

# Filled in with bash's own replacement, so no value is read as a pattern.
template=$(cat "$here/nginx/toolbox.conf.in")
template=${template//@USER_DIRECTIVE@/$user_directive}
template=${template//@RUN_DIR@/$run_dir}
template=${template//@EXPORT_DIR@/$export_dir}
template=${template//@LISTEN@/$listen}
template=${template//@UPSTREAM_SERVERS@/${servers%$'\n'}}
printf '%s\n' "$template"
