# Sourced by the scripts that start a Dovecot of their own (with-services.sh, bench/run-bench.sh).
# write_dovecot_conf <folder> <tls folder> <users file> <mail homes> <pop3 port> <pop3s port>
#                    [pop3-login service lines] [pop3 service lines]
# Writes <folder>/dovecot.conf: POP3 only, on 127.0.0.1, a plain and a TLS listener, users from a
# passwd file with plain-text passwords, maildirs under <mail homes>/<user> owned by nobody, and
# nothing read from /etc/dovecot. Its run, state and log files go in <folder>.
write_dovecot_conf() {
  local dir=$1 tls=$2 users=$3 homes=$4 port=$5 ports=$6 login_extra=${7:-} pop3_extra=${8:-}
  mkdir -p "$dir/run" "$dir/state"
  cat > "$dir/dovecot.conf" <<CONF
base_dir = $dir/run
state_dir = $dir/state
log_path = $dir/dovecot.log
protocols = pop3
listen = 127.0.0.1
ssl = yes
ssl_cert = <$tls/server.crt
ssl_key = <$tls/server.key
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_failure_delay = 0
login_trusted_networks = 127.0.0.0/8
mail_max_userip_connections = 1000
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $users
}
userdb {
  driver = static
  args = uid=nobody gid=nogroup home=$homes/%u
}
mail_location = maildir:~/Maildir
service pop3-login {
  chroot =
  $login_extra
  inet_listener pop3 {
    port = $port
  }
  inet_listener pop3s {
    port = $ports
    ssl = yes
  }
}
service pop3 {
  process_limit = 1200
  $pop3_extra
}
service anvil {
  chroot =
}
default_process_limit = 1200
default_client_limit = 4000
CONF
}
