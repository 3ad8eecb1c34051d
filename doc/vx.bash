# bash completion for vx: the option first, then the names it takes; images
# (*.vx) where an image is read. Installed as
# /usr/share/bash-completion/completions/vx; works without bash-completion too.

# Names of files (or, with a pattern, of images) and directories into COMPREPLY.
_vx_names()
{
    local cur=$1 pattern=$2
    if declare -F _filedir >/dev/null; then
        _filedir $pattern
        return
    fi
    local IFS=$'\n'
    if [[ -n $pattern ]]; then
        COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X "!*.$pattern" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
    compopt -o filenames 2>/dev/null
}

_vx()
{
    local cur=${COMP_WORDS[COMP_CWORD]} cword=$COMP_CWORD
    COMPREPLY=()
    if ((cword == 1)); then
        COMPREPLY=($(compgen -W '-c -d -t -r' -- "$cur"))
        return
    fi
    # -c, -d and -r take a name and an output name, -t any number of images.
    case ${COMP_WORDS[1]} in
        -[cC]*) ((cword <= 3)) && _vx_names "$cur" ;;
        -[dD]*) ((cword == 2)) && _vx_names "$cur" vx
                ((cword == 3)) && _vx_names "$cur" ;;
        -[rR]*) ((cword <= 3)) && _vx_names "$cur" vx ;;
        -[tT]*) _vx_names "$cur" vx ;;
    esac
    return 0
}
complete -F _vx vx
