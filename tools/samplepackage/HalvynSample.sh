#!/bin/sh
# The tour's sample app. It greets and ends after a moment, so that "launch --wait" has
# something to wait for; Halvyn hands it the launch's callback id as its argument.
echo "Hello from HalvynSample ($*)"
sleep 1
