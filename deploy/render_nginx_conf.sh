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

# A folder also goes into "include", which takes '*', '?' and '[' as a wildcard: such a path could
# include files nobody meant.
checked_folder() {
  local name=$1 value
  value=$(checked "$1" "$2") || exit 2
  if [[ $value == *[\*\?\[]* ]]; then
    echo "render_nginx_conf.sh: $name '$value' holds '*', '?' or '['" >&2
    exit 2
  fi
  printf '%s' "$value"
}

listen="" export_dir="" run_dir="" user="" hosts=()
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case $1 in
    --listen) listen=$(checked --listen "$2") ;;
    --export) export_dir=$(checked_folder --export "$2") ;;
    --run-dir) run_dir=$(checked_folder --run-dir "$2") ;;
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

# The map of UTF-8 texts has a key per file, its path: nginx's default buckets (64 bytes) hold
# paths up to 46 bytes, about 14 Chinese characters. The buckets are sized for the longest key in
# this export (each key takes its length plus two, rounded up to 8, plus two pointers' room), and
# the table for the number of keys.
longest=0 keys=0
export LC_ALL=C  # lengths in bytes, as nginx counts them
if [ -r "$export_dir/media_charsets.map" ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    key=${line% *}
    length=${#key}
    (( length > longest )) && longest=$length
    keys=$((keys + 1))
  done < "$export_dir/media_charsets.map"
fi
bucket=64
while (( bucket < longest + 2 + 8 + 16 )); do bucket=$((bucket * 2)); done
hash_max=2048
while (( hash_max < keys * 2 )); do hash_max=$((hash_max * 2)); done

declare -A values=(
  [USER_DIRECTIVE]=$user_directive
  [RUN_DIR]=$run_dir
  [EXPORT_DIR]=$export_dir
  [LISTEN]=$listen
  [UPSTREAM_SERVERS]=${servers%$'\n'}
  [MAP_HASH_BUCKET_SIZE]=$bucket
  [MAP_HASH_MAX_SIZE]=$hash_max
)
# One pass over the template: a value is written out as it stands and never searched again, so a
# placeholder's name inside a value (a folder called @LISTEN@) stays text.
template=$(cat "$here/nginx/toolbox.conf.in")
out=""
while [[ $template == *@*@* ]]; do
  out+=${template%%@*}
  template=${template#*@}
  name=${template%%@*}
  if [[ $name =~ ^[A-Z_]+$ && -v values[$name] ]]; then
    out+=${values[$name]}
    template=${template#*@}
  else
    out+=@
  fi
done
printf '%s\n' "$out$template"
