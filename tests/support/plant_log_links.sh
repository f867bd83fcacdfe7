#!/bin/sh
# Makes product folders under $1 with a link planted under one of the check log's names,
# pointing out of the folder (Wine makes no links itself; a Unix link stands for one):
#   log/product/zupdate.log                -> ../outside/victim.txt
#   log-dangling/product/zupdate.log       -> ../outside/absent.txt (missing)
#   temporary/product/zupdate.log.tmp      -> ../outside/victim.txt
#   temporary-dangling/product/zupdate.log.tmp -> ../outside/absent.txt (missing)
set -eu
root=$1
rm -rf "$root"
for leaf in log log-dangling temporary temporary-dangling; do
    mkdir -p "$root/$leaf/product" "$root/$leaf/outside"
    printf victim > "$root/$leaf/outside/victim.txt"
done
ln -s ../outside/victim.txt "$root/log/product/zupdate.log"
ln -s ../outside/absent.txt "$root/log-dangling/product/zupdate.log"
ln -s ../outside/victim.txt "$root/temporary/product/zupdate.log.tmp"
ln -s ../outside/absent.txt "$root/temporary-dangling/product/zupdate.log.tmp"
