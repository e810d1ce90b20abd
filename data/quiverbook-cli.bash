# bash completion for quiverbook-cli
_quiverbook_cli() {
  local cur prev command
  COMPREPLY=()
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  command="${COMP_WORDS[1]}"
  local commands="info frames formats convert pack unpack capture help"

  if [[ $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W "$commands -h --help --version" -- "$cur"))
    return
  fi
  case "$prev" in
  --resize | --frame | --quality | --delay | --delays | --loop | --sizes | --colors | -j | --threads)
    return ;;
  --compress)
    COMPREPLY=($(compgen -W "none lzw packbits deflate jpeg g3 g4" -- "$cur"))
    return ;;
  --depth)
    COMPREPLY=($(compgen -W "1 8 24 32" -- "$cur"))
    return ;;
  --source)
    COMPREPLY=($(compgen -W "screen primary window client" -- "$cur"))
    return ;;
  --to)
    COMPREPLY=($(compgen -W "bmp gif ico jpg pcx png pnm tga tif wbmp" -- "$cur"))
    return ;;
  --out-dir)
    COMPREPLY=($(compgen -d -- "$cur"))
    return ;;
  esac
  local options=""
  case "$command" in
  help) COMPREPLY=($(compgen -W "$commands" -- "$cur")); return ;;
  info) options="--all --json" ;;
  formats) options="--mime" ;;
  convert) options="--frame --resize --depth --colors --compress --quality --lossless --to --out-dir -j --threads --verbose" ;;
  pack) options="--delay --delays --loop --sizes --compress --quality --lossless" ;;
  capture) options="--source --cursor --delay" ;;
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -o filenames -F _quiverbook_cli quiverbook-cli
