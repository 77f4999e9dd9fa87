#!/bin/sh
# Reassembles SAMPLE.COM from sample.asm; needs nasm.
set -eu
cd "$(dirname "$0")"
nasm -f bin -o SAMPLE.COM sample.asm
