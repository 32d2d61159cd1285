// SPDX-License-Identifier: MIT
pragma solidity 0.8.39;

/// A plain ERC-20 for the devnet. Balances are placed by writing storage
/// (slot 0: balances, slot 1: allowances, slot 2: total supply), so the code
/// can be copied to any address, including the real token addresses.
/// With strictApprove set, changing a non-zero allowance to another non-zero
/// value reverts, as mainnet USDT does.
contract DevnetToken {
    mapping(address => uint256) private _balances;
    mapping(address => mapping(address => uint256)) private _allowances;
    uint256 private _totalSupply;

    bytes32 private immutable _name;
    uint256 private immutable _nameLength;
    bytes32 private immutable _symbol;
    uint256 private immutable _symbolLength;
    uint8 private immutable _decimals;
    bool private immutable _strictApprove;

    event Transfer(address indexed from, address indexed to, uint256 value);
    event Approval(address indexed owner, address indexed spender, uint256 value);

    constructor(string memory name_, string memory symbol_, uint8 decimals_, bool strictApprove_) {
        require(bytes(name_).length > 0 && bytes(name_).length <= 32, "name length");
        require(bytes(symbol_).length > 0 && bytes(symbol_).length <= 32, "symbol length");
        _name = bytes32(bytes(name_));
        _nameLength = bytes(name_).length;
        _symbol = bytes32(bytes(symbol_));
        _symbolLength = bytes(symbol_).length;
        _decimals = decimals_;
        _strictApprove = strictApprove_;
    }

    function name() external view returns (string memory) {
        return _text(_name, _nameLength);
    }

    function symbol() external view returns (string memory) {
        return _text(_symbol, _symbolLength);
    }

    function decimals() external view returns (uint8) {
        return _decimals;
    }

    function totalSupply() external view returns (uint256) {
        return _totalSupply;
    }

    function balanceOf(address account) external view returns (uint256) {
        return _balances[account];
    }

    function allowance(address owner, address spender) external view returns (uint256) {
        return _allowances[owner][spender];
    }

    function transfer(address to, uint256 value) external returns (bool) {
        _move(msg.sender, to, value);
        return true;
    }

    function approve(address spender, uint256 value) external returns (bool) {
        require(spender != address(0), "approve to zero");
        if (_strictApprove) {
            require(value == 0 || _allowances[msg.sender][spender] == 0, "reset allowance first");
        }
        _allowances[msg.sender][spender] = value;
        emit Approval(msg.sender, spender, value);
        return true;
    }

    function transferFrom(address from, address to, uint256 value) external returns (bool) {
        uint256 allowed = _allowances[from][msg.sender];
        if (allowed != type(uint256).max) {
            require(allowed >= value, "allowance exceeded");
            _allowances[from][msg.sender] = allowed - value;
        }
        _move(from, to, value);
        return true;
    }

    function _move(address from, address to, uint256 value) private {
        require(to != address(0), "transfer to zero");
        uint256 balance = _balances[from];
        require(balance >= value, "balance exceeded");
        unchecked {
            _balances[from] = balance - value;
        }
        _balances[to] += value;
        emit Transfer(from, to, value);
    }

    function _text(bytes32 word, uint256 length) private pure returns (string memory text) {
        text = new string(length);
        assembly {
            mstore(add(text, 32), word)
        }
    }
}
