# Sourced by the scripts that run the tests: what the sanitizers report and how, and no proxy, since
# tests reach only this machine.
unset http_proxy https_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY NO_PROXY ftp_proxy FTP_PROXY
fv_support="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# handle_abort: a std::terminate shows the stack that called it.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:handle_abort=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$fv_support/tsan.supp"
export LSAN_OPTIONS="suppressions=$fv_support/lsan.supp"
unset fv_support
