# bash completion for tarnwick-split: options, the values of --summary, --idn, --by, --line-end,
# --delimiter and --dedupe, folders for -o, files for the list and the item files.
_tarnwick_split() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local options="-i --include -x --exclude --include-file --exclude-file -1 --single-file
        -o --output --line-end --fast --buffer -q --quiet --summary --summary= --top
        -n --dry-run --idn= --by --column --delimiter --header --rejects --max-records
        --dedupe --dedupe= --dedupe-memory --resume -h --help --version --"

    # bash splits --summary=tsv at the '=': the words are --summary, = and tsv.
    if [[ $cur == = && ($prev == --summary || $prev == --idn || $prev == --dedupe) ]]; then
        prev=$prev=
        cur=
    elif [[ $prev == = && (${COMP_WORDS[COMP_CWORD - 2]} == --summary ||
        ${COMP_WORDS[COMP_CWORD - 2]} == --idn || ${COMP_WORDS[COMP_CWORD - 2]} == --dedupe) ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]}=
    fi

    case $prev in
        --summary=)
            mapfile -t COMPREPLY < <(compgen -W "text tsv json" -- "$cur")
            return
            ;;
        --idn= | --idn)
            mapfile -t COMPREPLY < <(compgen -W "unicode ace" -- "$cur")
            return
            ;;
        --dedupe=)
            mapfile -t COMPREPLY < <(compgen -W "run folder" -- "$cur")
            return
            ;;
        --by)
            mapfile -t COMPREPLY < <(compgen -W "domain site tld" -- "$cur")
            return
            ;;
        --line-end)
            mapfile -t COMPREPLY < <(compgen -W "crlf lf" -- "$cur")
            return
            ;;
        --delimiter)
            mapfile -t COMPREPLY < <(compgen -W "',' ';' '\\t' '|'" -- "$cur")
            return
            ;;
        -i | --include | -x | --exclude | --top | --buffer | --column | --max-records | \
            --dedupe-memory)
            return # a value of the user's own
            ;;
        --include-file | --exclude-file | --rejects)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            compopt -o filenames 2>/dev/null
            return
            ;;
        -o | --output)
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            compopt -o filenames 2>/dev/null
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        [[ ${COMPREPLY[*]} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi
    # The list: a file, or - for standard input.
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    compopt -o filenames 2>/dev/null
}
complete -F _tarnwick_split tarnwick-split
