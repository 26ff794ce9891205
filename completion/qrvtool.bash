# bash completion for qrvtool: its commands, the options of each (read from the program's own
# --help, so that they keep up with it), the values of options that take one of a few, and file
# names: sprite files for info, diff and export, the kinds of files pack reads, a folder for export's
# --output. Installed as share/bash-completion/completions/qrvtool, loaded by bash-completion.

# The options `qrvtool [command] --help` lists, one a line (-o and --output apart).
_qrvtool_options() {
    "$1" ${2:+"$2"} --help 2>/dev/null |
        sed -nE 's/^ +((-[A-Za-z0-9],)?--[A-Za-z0-9-]+).*/\1/p' | tr ',' '\n'
}

# The commands `qrvtool --help` lists under "Subcommands:".
_qrvtool_commands() {
    "$1" --help 2>/dev/null | sed -nE '/^Subcommands:/,$ s/^  ([a-z][a-z-]*) .*/\1/p'
}

# The help line of option $3 of command $2: "  --format TEXT:{png,...}=png", or nothing.
_qrvtool_option_line() {
    "$1" "$2" --help 2>/dev/null | grep -E -m 1 -- "^ +([^ ]*,)?$3(,[^ ]*)?( |$)"
}

_qrvtool() {
    local cur prev words cword split
    _init_completion -s || return

    local command="" at i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} != -* ]]; then
            command=${words[i]}
            at=$i
            break
        fi
    done

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '$(_qrvtool_options "$1")' -- "$cur"))
        else
            COMPREPLY=($(compgen -W '$(_qrvtool_commands "$1")' -- "$cur"))
        fi
        return
    fi
    if [[ $command == help ]]; then
        ((cword == at + 1)) &&
            COMPREPLY=($(compgen -W '$(_qrvtool_commands "$1" | grep -vx help)' -- "$cur"))
        return
    fi

    # The value of an option: its choices when the help shows them ("TEXT:{png,gif}"), else
    # what it names.
    if [[ $prev == -* ]]; then
        local line
        line=$(_qrvtool_option_line "$1" "$command" "$prev")
        if [[ $line =~ ^\ +[^\ ]+\ (TEXT|INT|UINT|FLOAT|NUMBER)([\ :=]|$) ]]; then
            if [[ $line =~ :\{([^}]*)\} ]]; then
                COMPREPLY=($(compgen -W "${BASH_REMATCH[1]//,/ }" -- "$cur"))
                return
            fi
            case $command:$prev in
                export:-o | export:--output) _filedir -d ;;
                pack:--anchor)
                    COMPREPLY=($(compgen -W 'bottom-centre centre top-left' -- "$cur")) ;;
                export:--speed) COMPREPLY=($(compgen -W '1 2 3 4 5 6 7 8' -- "$cur")) ;;
                pack:--palette) _filedir '@(png|pcx|qrv|gpl|pal)' ;;
                pack:--like) _filedir qrv ;;
                pack:-o | pack:--output) _filedir ;;
                *:--prefix | *:--frames | *:--fps | *:--max-width | *:--max-height | *:-j | \
                    *:--jobs | *:--origin) ;;
                *) _filedir ;;
            esac
            return
        fi
    fi
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '$(_qrvtool_options "$1" "$command")' -- "$cur"))
        return
    fi
    case $command in
        info | diff | export) _filedir qrv ;;
        pack) _filedir '@(png|pcx|json|qrv)' ;;
        *) _filedir ;;
    esac
}
complete -F _qrvtool qrvtool
