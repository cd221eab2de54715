# bash completion for comid: commands, their options, and the values some of them take.

_comid_languages() {
    # The catalogues under the base folder given so far (--root), else the current folder.
    local root=. i
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == --root ]] && ((i + 1 < COMP_CWORD)); then
            root=${COMP_WORDS[i + 1]}
        fi
    done
    local file names=()
    for file in "$root"/config/lang/*.ini; do
        [[ -f $file ]] && names+=("$(basename "$file" .ini)")
    done
    printf '%s\n' "${names[@]}"
}

# COMPREPLY as compgen gives it, one word a line (file names with blanks stay whole).
_comid_reply() {
    mapfile -t COMPREPLY < <(compgen "$@")
}

_comid() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="read serve check detect sim demo ports"
    local common="--root --plugin --device-key --lang-code --translate --help"
    local configuration="--port --param --section --defaults"

    case $prev in
        --root)
            _comid_reply -d -- "$cur"
            return
            ;;
        --plugin | --port | --config | --write)
            _comid_reply -f -- "$cur"
            return
            ;;
        --translate)
            _comid_reply -W "$(_comid_languages)" -- "$cur"
            return
            ;;
        --lang-code)
            _comid_reply -W "936 65001 1252 54936" -- "$cur"
            return
            ;;
        --format)
            _comid_reply -W "line stx fixed binary bcd em-hex em-hex-crlf binary-poll" -- "$cur"
            return
            ;;
        --device-key | --cards | --reads | --param | --udp | --from | --uid | --sequence | \
            --count | --every | --delay | --on-command | --baud | --split | --garbage | \
            --stall | --disconnect-after | --seconds | --section | --listen | --allow-origin | \
            --allow-host | --max-clients | --max-queue)
            return  # a value of the user's own
            ;;
    esac

    # The command is the first word that is not an option or an option's value.
    local command="" i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --root | --plugin | --device-key | --lang-code | --translate) ((i++)) ;;
            -*) ;;
            *)
                command=$word
                break
                ;;
        esac
    done

    local options
    case $command in
        "") options="$common --version --json" ;;
        read)
            options="$common --cards --reads --json --every-read --trace --reconnect --strict
                     $configuration"
            ;;
        serve)
            options="$common --listen --allow-remote --allow-origin --allow-host --max-clients
                     --max-queue --show-uid --cards --reads --trace --reconnect --strict
                     $configuration"
            ;;
        check) options="$common --no-open --strict --json $configuration" ;;
        detect)
            options="$common --port --udp --param --section --config --seconds --write
                     --no-commands --json"
            ;;
        sim)
            options="$common --pty --port --param --udp --from --format --uid --sequence --count
                     --every --delay --on-command --wait-reader --baud --split --garbage --zero
                     --oversize --flip --cut --fault-every --stall --glue --disconnect-after
                     --json"
            ;;
        demo) options="$common" ;;
        ports) options="$common -v --verbose --json" ;;
        *) options="$common" ;;
    esac

    if [[ -z $command && $cur != -* ]]; then
        _comid_reply -W "$commands" -- "$cur"
    else
        _comid_reply -W "$options" -- "$cur"
    fi
}

complete -F _comid comid
