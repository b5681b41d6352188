# Bash completion of quindarel-convert: its options, the values of those that take a choice,
# and file names. Self-contained: it needs only bash, with or without bash-completion.

# The values an option takes, one word each; status 1 for an option whose value is free text
# (a string, a number, a suffix), which gets no completion.
_quindarel_convert_values() {
    case $1 in
    --char)
        echo as-is upper lower proper wide narrow katakana hiragana strip-tags \
            wide-kana narrow-kana wide-alnum narrow-alnum wide-symbol narrow-symbol \
            wide-space narrow-space
        ;;
    --space)
        echo as-is trim-left trim-right trim narrow-space wide-space space-to-tab \
            delete-blank-lines
        ;;
    --from | --to)
        echo utf-8 utf-8-bom windows-31j euc-jp iso-2022-jp utf-16le utf-16be
        ;;
    --line-ends)
        echo lf crlf keep
        ;;
    --backup)
        echo none off numbered t existing nil simple never
        ;;
    *)
        return 1
        ;;
    esac
}

# The options whose value may come as the next word.
_quindarel_convert_takes_value() {
    case $1 in
    --char | --space | --line-head | --line-end | --tabs | --tab-stops | --from | --to | \
        --line-ends | --suffix | -S)
        return 0
        ;;
    esac
    return 1
}

_quindarel_convert() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev= option= value= prefix= words i
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # After "--" every word is a file name.
    local only_files=
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]] &&
            ! _quindarel_convert_takes_value "${COMP_WORDS[i - 1]}"; then
            only_files=1
            break
        fi
    done

    if [[ -z $only_files ]]; then
        # --option=value: bash makes "=" a word of its own when COMP_WORDBREAKS holds it (the
        # default); otherwise the value is part of the word and the reply must be too.
        if [[ $cur == = && $prev == --* ]]; then
            option=$prev
        elif [[ $prev == = ]] && ((COMP_CWORD >= 2)) &&
            [[ ${COMP_WORDS[COMP_CWORD - 2]} == --* ]]; then
            option=${COMP_WORDS[COMP_CWORD - 2]}
            value=$cur
        elif [[ $cur == --*=* ]]; then
            option=${cur%%=*}
            value=${cur#*=}
            prefix=$option=
        elif _quindarel_convert_takes_value "$prev"; then
            option=$prev
            value=$cur
        fi
        if [[ -n $option ]]; then
            words=$(_quindarel_convert_values "$option") || return 0
            COMPREPLY=($(compgen -P "$prefix" -W "$words" -- "$value"))
            return 0
        fi
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "--char= --space= --all-blanks --line-head= --line-end=
                --tabs= --tab-stops= --join-lines --from= --to= --line-ends= --guess --stdout
                --yes --no --backup --backup= -b --suffix= -S --backup-by-copying -q --quiet
                -v --verbose --undo -h --help --version --" -- "$cur"))
            # An option that wants its value right after the "=" keeps the cursor there.
            if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
                compopt -o nospace 2>/dev/null
            fi
            return 0
        fi
    fi

    # File names, spaces and all; folders to go into.
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
    return 0
}

complete -F _quindarel_convert quindarel-convert
