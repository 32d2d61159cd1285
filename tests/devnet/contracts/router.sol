// SPDX-License-Identifier: MIT
pragma solidity 0.8.39;

interface IDevnetToken {
    function transfer(address to, uint256 value) external returns (bool);
    function transferFrom(address from, address to, uint256 value) external returns (bool);
}

/// The swap router behind the devnet's aggregator: it takes the input (coin or token with an
/// allowance), pays the wallet fee out of it and sends the quoted output from its own stock.
contract DevnetRouter {
    address private constant NATIVE = 0xEeeeeEeeeEeEeeEeEeEeeEEEeeeeEeeeeeeeEEeE;

    event Swapped(
        address indexed sender,
        address tokenIn,
        address tokenOut,
        uint256 amountIn,
        uint256 amountOut,
        address recipient
    );

    function swap(
        address tokenIn,
        address tokenOut,
        uint256 amountIn,
        uint256 minOut,
        uint256 amountOut,
        address recipient,
        address feeReceiver,
        uint256 feeAmount
    ) external payable {
        require(amountOut >= minOut, "Return amount is not enough");
        require(feeAmount <= amountIn, "fee exceeds input");
        if (tokenIn == NATIVE) {
            require(msg.value == amountIn, "value mismatch");
            if (feeAmount > 0) _sendNative(feeReceiver, feeAmount);
        } else {
            require(msg.value == 0, "value mismatch");
            require(IDevnetToken(tokenIn).transferFrom(msg.sender, address(this), amountIn), "pull failed");
            if (feeAmount > 0) require(IDevnetToken(tokenIn).transfer(feeReceiver, feeAmount), "fee failed");
        }
        if (tokenOut == NATIVE) {
            _sendNative(recipient, amountOut);
        } else {
            require(IDevnetToken(tokenOut).transfer(recipient, amountOut), "payout failed");
        }
        emit Swapped(msg.sender, tokenIn, tokenOut, amountIn, amountOut, recipient);
    }

    receive() external payable {}

    function _sendNative(address to, uint256 value) private {
        (bool ok, ) = to.call{value: value}("");
        require(ok, "native send failed");
    }
}
